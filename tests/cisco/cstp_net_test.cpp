// Split-tunnel entries as the routing plan reads them.
#include "cisco/cstp_net.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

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
      {"2001:db8::/128", "2001:d00::/24"},  // three digits are read as a mask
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
