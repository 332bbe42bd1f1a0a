// The records of the IP configuration layer, byte for byte as Windows lays them out, and the
// address values they carry.
#include "netcfg/types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tv {
namespace {

// Takes the high nibble of each byte first, so the text follows memory order: a little-endian
// family of 2 reads "0200", and 28 bytes give 56 digits.
std::string hex(const void* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<const std::uint8_t*>(p)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(IPAddr, ParseAndPrint) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: invalid
  } cases[] = {
      {"198.18.0.1", "198.18.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"fdfe:dcba:9876::1", "fdfe:dcba:9876::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of equal zero runs
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8"},       // one zero group stays
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%7", "fe80::1%7"},
      {"", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},
      {"01.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},  // "::" must stand for a group
      {"12345::", nullptr},
      {":1::", nullptr},
      {"1:", nullptr},
      {"fe80::1%", nullptr},
      {"vpn.example", nullptr},
  };
  for (const auto& c : cases) {
    const IPAddr a = IPAddr::parse(c.in);
    if (!c.out) {
      EXPECT_FALSE(a.valid()) << c.in;
    } else {
      EXPECT_EQ(a.toString(), c.out) << c.in;
    }
  }
  // A mapped address stays IPv6 until unmap() turns it into the plain IPv4 value; the two compare
  // equal only after that.
  EXPECT_TRUE(IPAddr::parse("::ffff:1.2.3.4").is4In6());
  EXPECT_EQ(IPAddr::parse("::ffff:1.2.3.4").unmap(), IPAddr::parse("1.2.3.4"));
  EXPECT_TRUE(IPAddr::parse("0.0.0.0").isUnspecified());
  EXPECT_TRUE(IPAddr::parse("::").isUnspecified());
  // An address that was never set is invalid, which is different from the valid all-zero address,
  // so isUnspecified() cannot be used to detect a missing one.
  EXPECT_FALSE(IPAddr().isUnspecified());
}

TEST(IPPrefix, ParseMaskAndValidity) {
  EXPECT_EQ(IPPrefix::parse("10.1.2.3/16").masked().toString(), "10.1.0.0/16");
  EXPECT_EQ(IPPrefix::parse("128.0.0.0/1").toString(), "128.0.0.0/1");
  EXPECT_EQ(IPPrefix::parse("fdfe:dcba:9876::1/126").toString(), "fdfe:dcba:9876::1/126");
  // With 126 bits kept, the last two are cleared: 7 is 0111 and becomes 4, 0100.
  EXPECT_EQ(IPPrefix::parse("fdfe:dcba:9876::7/126").masked().toString(), "fdfe:dcba:9876::4/126");
  EXPECT_EQ(IPPrefix::parse("8000::/1").masked().toString(), "8000::/1");
  // A length must be present, within the family's width and without a leading zero, and the
  // address may carry no zone.
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0", "10.0.0.0/", "10.0.0.0/08", "::/129",
                          "fe80::1%eth0/64", "x/8"}) {
    EXPECT_FALSE(IPPrefix::parse(bad).valid()) << bad;
  }
  // The constructor has to reject a bad length as well, since this path involves no text parsing.
  EXPECT_FALSE(IPPrefix(IPAddr::parse("1.2.3.4"), -1).valid());
}

TEST(RawSockaddrInet, LayoutOfBothFamilies) {
  struct Case {
    const char* addr;
    std::uint16_t port;
    const char* bytes;  // all 28 bytes, hex
  } cases[] = {
      // family 2 (little-endian), port, the address, eight zero bytes, the rest untouched (0xee)
      {"198.18.0.1", 443, "0200" "01bb" "c6120001" "0000000000000000" "eeeeeeeeeeeeeeeeeeeeeeee"},
      // family 23, port, flow 0, sixteen address bytes, scope 0
      {"fdfe:dcba:9876::1", 0x1234,
       "1700" "1234" "00000000" "fdfedcba987600000000000000000001" "00000000"},
      // a numeric zone is the scope identifier, little-endian
      {"fe80::1%258", 0, "1700" "0000" "00000000" "fe800000000000000000000000000001" "02010000"},
      // any other zone gives scope 0
      {"fe80::1%eth0", 0, "1700" "0000" "00000000" "fe800000000000000000000000000001" "00000000"},
      // an IPv4-mapped address is IPv6
      {"::ffff:1.2.3.4", 0, "1700" "0000" "00000000" "00000000000000000000ffff01020304" "00000000"},
  };
  for (const auto& c : cases) {
    RawSockaddrInet r;
    // The filler shows which bytes SetAddrPort writes: an IPv4 address sets the first 16 and
    // leaves the other 12 at 0xee, while IPv6 sets all 28. The port is stored in network order, so
    // 443 (0x01bb) appears as 01 bb, unlike the little-endian family.
    std::memset(static_cast<void*>(&r), 0xee, sizeof r);
    ASSERT_TRUE(r.SetAddrPort(IPAddr::parse(c.addr), c.port)) << c.addr;
    std::string want = c.bytes;
    std::erase(want, ' ');
    EXPECT_EQ(hex(&r, sizeof r), want) << c.addr;
    // The record has room only for a numeric scope, so a named zone is lost on the way back, while
    // 258 (0x0102) is stored as 02 01 00 00 and returns as "%258".
    const std::string back = std::string(c.addr) == "fe80::1%eth0" ? "fe80::1" : c.addr;
    EXPECT_EQ(r.Addr().toString(), back);
  }
}

TEST(RawSockaddrInet, InvalidAddressAndUnknownFamily) {
  RawSockaddrInet r;
  const Status st = r.SetAddrPort(IPAddr(), 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "The parameter is incorrect.");
  // 5 is neither of the two families used above (2 and 23), so the stored bytes must not be read
  // as an address.
  r.Family = 5;
  EXPECT_FALSE(r.Addr().valid());
}

TEST(IPAddressPrefix, SetPrefixWritesAddressWithPortZeroAndBits) {
  IPAddressPrefix p;
  // Starting from 0xff proves that the zero port and the zero padding are really written.
  std::memset(static_cast<void*>(&p), 0xff, sizeof p);
  ASSERT_TRUE(p.SetPrefix(IPPrefix::parse("128.0.0.0/1")));
  // Only 16 bytes are compared because an IPv4 address leaves the rest of the record untouched.
  EXPECT_EQ(hex(&p, 16), "0200" "0000" "80000000" "0000000000000000");
  EXPECT_EQ(p.PrefixLength, 1);
  EXPECT_EQ(p.Prefix().toString(), "128.0.0.0/1");
  EXPECT_FALSE(p.SetPrefix(IPPrefix()));
}

// The offsets follow from the sizes: the 8-byte LUID and 4-byte index end at 12, the 32-byte
// prefix (28 of address, the length, 3 of padding) at 44, and the 28-byte next hop at 72. An
// alignment of 8 for the address record would push the prefix from 12 to 16 and shift everything
// behind it.
TEST(MibIPforwardRow2, FieldsSitWhereWindowsHasThem) {
  EXPECT_EQ(offsetof(MibIPforwardRow2, InterfaceIndex), 8u);
  EXPECT_EQ(offsetof(MibIPforwardRow2, SitePrefixLength), 72u);
  EXPECT_EQ(offsetof(MibIPforwardRow2, ValidLifetime), 76u);
  EXPECT_EQ(offsetof(MibIPforwardRow2, Loopback), 92u);
  EXPECT_EQ(offsetof(MibIPforwardRow2, Age), 96u);
  EXPECT_EQ(offsetof(IPAddressPrefix, PrefixLength), 28u);
  EXPECT_EQ(alignof(RawSockaddrInet), 4u);
}

}  // namespace
}  // namespace tv
