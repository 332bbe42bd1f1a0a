/*
 * Turns WireGuard configuration texts into endpoint JSON with wgToEndpoint and compares the
 * result. The first test compares whole endpoints, the next two reach single fields by passing
 * one-line texts, and the last calls prefixList directly. Bad or missing values are not reported
 * as errors: the endpoint is produced regardless, with defaults or empty strings in their place,
 * so these tables also fix what each fallback is.
 */
#include "proxy/wireguard.h"

#include <gtest/gtest.h>

#include <optional>

namespace tv {
namespace {

// One WireGuard text and the whole endpoint it gives.
struct WgCase {
  const char* name;
  std::string text;
  const char* want;  // the whole endpoint
};

TEST(WireguardText, EndpointCases) {
  // Section headers do not limit where a key counts: the short texts have none, and an MTU below
  // [Peer] still sets the endpoint's own mtu. A line splits at its first "=", so "a=b=" keeps its
  // padding. An empty PresharedKey leaves pre_shared_key out, while missing private and public
  // keys are written as empty strings.
  const WgCase cases[] = {
      {"typical file",
       "[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.8.0.2/32, fd00::2/128\nDNS = 1.1.1.1\n"
       "MTU = 1380\n\n[Peer]\nPublicKey = cHVibGlj\nPresharedKey = cHNr\n"
       "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = vpn.example.net:51820\nPersistentKeepalive = 15\n",
       R"({"type": "wireguard", "address": ["10.8.0.2/32", "fd00::2/128"], "private_key": "cHJpdmF0ZQ==",
           "mtu": 1380, "peers": [{"address": "vpn.example.net", "port": 51820, "public_key": "cHVibGlj",
           "pre_shared_key": "cHNr", "allowed_ips": ["0.0.0.0/0", "::/0"],
           "persistent_keepalive_interval": 15}]})"},
      {"keys in any case, spaces, comments and CRLF",
       "# exported\r\n[INTERFACE]\r\n  PRIVATEKEY=a=b=  \r\n\taddress   =   10.0.0.2/24\r\n"
       "   # PublicKey = commented\r\n[peer]\r\npublickey\t=\tpk\r\nENDPOINT = 203.0.113.9:443\r\n",
       R"({"type": "wireguard", "address": ["10.0.0.2/24"], "private_key": "a=b=", "mtu": 1420,
           "peers": [{"address": "203.0.113.9", "port": 443, "public_key": "pk",
           "allowed_ips": ["0.0.0.0/0", "::/0"], "persistent_keepalive_interval": 25}]})"},
      {"bracketed IPv6 endpoint", "PrivateKey = k\nPublicKey = p\nEndpoint = [2001:db8::1]:51820\n",
       R"({"type": "wireguard", "address": ["0.0.0.0/0"], "private_key": "k", "mtu": 1420,
           "peers": [{"address": "2001:db8::1", "port": 51820, "public_key": "p",
           "allowed_ips": ["0.0.0.0/0", "::/0"], "persistent_keepalive_interval": 25}]})"},
      {"empty entries in lists, no numbers where numbers belong",
       "Address = , 10.1.0.2/32,,\nAllowedIPs = 10.0.0.0/8,, 192.168.0.0/16 ,\nMTU = big\n"
       "PersistentKeepalive = 2.5\nEndpoint = h.example:port\nPresharedKey =\n",
       R"({"type": "wireguard", "address": ["10.1.0.2/32"], "private_key": "", "mtu": 1420,
           "peers": [{"address": "h.example", "port": 0, "public_key": "",
           "allowed_ips": ["10.0.0.0/8", "192.168.0.0/16"], "persistent_keepalive_interval": 25}]})"},
      {"unsplittable endpoint; AllowedIPs of nothing but commas is not empty, so no ::/0",
       "Endpoint = 2001:db8::1:51820\nAllowedIPs = ,\n",
       R"({"type": "wireguard", "address": ["0.0.0.0/0"], "private_key": "", "mtu": 1420,
           "peers": [{"address": "", "port": 0, "public_key": "",
           "allowed_ips": ["0.0.0.0/0"], "persistent_keepalive_interval": 25}]})"},
      {"several peers: the last value of each key wins; lines starting with = are skipped",
       "[Peer]\nPublicKey = first\nEndpoint = a.example:1\nPersistentKeepalive = +30\n"
       "[Peer]\nPublicKey = second\n= stray\nEndpoint = b.example:2\nMTU = -1\n",
       R"({"type": "wireguard", "address": ["0.0.0.0/0"], "private_key": "", "mtu": -1,
           "peers": [{"address": "b.example", "port": 2, "public_key": "second",
           "allowed_ips": ["0.0.0.0/0", "::/0"], "persistent_keepalive_interval": 30}]})"},
      {"nothing usable", "",
       R"({"type": "wireguard", "address": ["0.0.0.0/0"], "private_key": "", "mtu": 1420,
           "peers": [{"address": "", "port": 0, "public_key": "",
           "allowed_ips": ["0.0.0.0/0", "::/0"], "persistent_keepalive_interval": 25}]})"},
  };
  for (const auto& c : cases) {
    // Parsing the expected text makes its line breaks and spacing irrelevant. Equality of the
    // whole value also catches a field that should not be there.
    EXPECT_EQ(wgToEndpoint(c.text), Json::parse(c.want)) << c.name << "\n"
                                                         << wgToEndpoint(c.text).dump(2);
  }
}

TEST(WireguardText, EndpointSplitting) {
  // Port 0 has two causes. In "host:" the split works and the address is kept, but there is no
  // number. In the rows from "[2001:db8::1]" on, the split itself fails and the address is emptied
  // too. ":51820" splits properly into an empty address and a port.
  struct Case {
    std::string endpoint;
    std::string address;
    int port;
  } cases[] = {
      {"[2001:db8::1]:51820", "2001:db8::1", 51820},
      {"[::1]:", "::1", 0},
      {"host:", "host", 0},
      {":51820", "", 51820},
      {"[2001:db8::1]", "", 0},     // no port
      {"[2001:db8::1]x:5", "", 0},  // text between bracket and colon
      {"[a]:[5", "", 0},            // stray bracket in the port
      {"a]:5", "", 0},
      {"host.example", "", 0},
      {"[[::1]:5", "", 0},
  };
  for (const auto& c : cases) {
    // Must be a copy: indexing gives a reference into the temporary endpoint, which is gone at the
    // end of this statement.
    const Json peer = wgToEndpoint("Endpoint = " + c.endpoint)["peers"][0];
    EXPECT_EQ(peer["address"], c.address) << c.endpoint;
    EXPECT_EQ(peer["port"], c.port) << c.endpoint;
  }
}

TEST(WireguardText, NumbersAreDecimalOrTheDefault) {
  // One leading sign is allowed, a second is not, and the whole text must be digits after it.
  // There is no range check on the meaning, so -1 passes through. The 20-digit value exceeds 64
  // bits and falls back to the default; it is not cut down to the largest number.
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;  // nullopt: not a number, the default applies
  } cases[] = {
      {"1380", 1380},
      {"+1380", 1380},
      {"-1", -1},
      {"", std::nullopt},
      {"++1380", std::nullopt},
      {"+-5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x500", std::nullopt},
      {"1380 bytes", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same texts go through both numeric keys, since they share the number rules but not the
    // default: 1420 for the MTU and 25 for the keepalive. The second key is also written without
    // spaces around "=".
    EXPECT_EQ(wgToEndpoint("MTU = " + c.text)["mtu"], c.value.value_or(1420)) << c.text;
    EXPECT_EQ(
        wgToEndpoint("PersistentKeepalive=" + c.text)["peers"][0]["persistent_keepalive_interval"],
        c.value.value_or(25))
        << c.text;
  }
}

TEST(WireguardText, PrefixList) {
  // Text that has a slash is passed on without validation, as "a/1" shows. When no entry remains,
  // the fallback is the IPv4 default route alone. That is why AllowedIPs of only commas gives one
  // prefix in the endpoint table, while a missing AllowedIPs gives both families.
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"10.0.0.0/8", {"10.0.0.0/8"}}, {" 10.0.0.0/8 ,\t::/0 ", {"10.0.0.0/8", "::/0"}},
      {"a/1,,b/2,", {"a/1", "b/2"}},  {"", {"0.0.0.0/0"}},
      {" , ,", {"0.0.0.0/0"}},
      // Bare addresses are hosts: the proxy core takes prefixes only.
      {"10.7.0.2, fd00::2", {"10.7.0.2/32", "fd00::2/128"}},
      {"10.7.0.2 ,10.8.0.0/16", {"10.7.0.2/32", "10.8.0.0/16"}},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixList(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tv
