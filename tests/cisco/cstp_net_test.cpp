// The parsers of the tunnel's reply values that the routing plan uses.
#include "cisco/cstp_net.h"

#include <gtest/gtest.h>

#include "cisco/cstp_session.h"

namespace tv {
namespace {

TEST(CstpNet, MaskPrefixLen) {
  struct Case {
    const char* mask;
    int want;
  } cases[] = {
      {"255.255.255.0", 24}, {"255.255.255.255", 32}, {"0.0.0.0", 0},
      {"255.0.255.0", 0},    {"", 24},                {"255.255.128.0", 17},
      {"255.255.255.254", 31}, {"128.0.0.0", 1},      {"::ffff:255.255.0.0", 16},
      {"ffff:ffff::", 24},   {"255.255.255", 24},     {"mask", 24},
      {"255.255.255.0 ", 24},
  };
  for (const auto& c : cases) EXPECT_EQ(cisco::maskPrefixLen(c.mask), c.want) << c.mask;
}

TEST(CstpNet, ParseIntSafe) {
  for (const auto& [in, want] : std::vector<std::pair<const char*, int>>{{"0", 0}, {"7", 7}, {"32", 32}, {"09", 9}, {"99", 99}}) {
    auto r = cisco::parseIntSafe(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, want);
  }
  for (const char* bad : {"", "128", "+1", "-1", " 1", "1a", "x"}) {
    auto r = cisco::parseIntSafe(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "nan");
  }
}

TEST(CstpNet, ParseCSTPNet) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: invalid
  } cases[] = {
      {"192.168.5.5/16", "192.168.0.0/16"},
      {"10.1.2.3/255.255.0.0", "10.1.0.0/16"},
      {"10.0.0.0/255.0.0.0", "10.0.0.0/8"},
      {"10.0.0.0/x", "10.0.0.0/24"},          // not a number, not a mask: 24
      {"10.0.0.0/255.0.255.0", "0.0.0.0/0"},  // a mask with a gap: 0
      {"198.19.7.9/32", "198.19.7.9/32"},
      {"2001:db8:1::5/48", "2001:db8:1::/48"},
      {"2001:db8::/128", "2001:db8::/24"},  // three digits are read as a mask
      {"fe80::1%eth0/64", "fe80::/64"},
      {"10.0.0.0", nullptr},
      {"10.0.0.0/40", nullptr},
      {"host.example/24", nullptr},
      {"/24", nullptr},
  };
  for (const auto& c : cases) {
    const IPPrefix p = parseCSTPNet(c.in);
    if (!c.want) {
      EXPECT_FALSE(p.valid()) << c.in;
    } else {
      EXPECT_EQ(p.toString(), c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace tv
