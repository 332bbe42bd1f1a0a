/*
 * Converts between IPAddr values and the raw socket-address record. SetAddrPort and Addr must
 * agree on the byte offsets: IPv4 address at data[2], IPv6 address at data[6], scope at data[22].
 */
#include "netcfg/types.h"

#include <charconv>
#include <cstring>

namespace tv {

Status RawSockaddrInet::SetAddrPort(const IPAddr& addr, std::uint16_t port) {
  if (!addr.valid()) return Error(invalidParameterText);
  std::memset(data, 0, addr.is4() ? 14 : 26);
  // High byte first: port 443 (0x01BB) is stored as 01 BB.
  data[0] = std::uint8_t(port >> 8);
  data[1] = std::uint8_t(port);
  if (addr.is4()) {
    Family = AF_INET_WIN;
    std::memcpy(data + 2, addr.bytes(), 4);
    return {};
  }
  Family = AF_INET6_WIN;
  std::memcpy(data + 6, addr.bytes(), 16);
  std::uint32_t scope = 0;
  const std::string& z = addr.zone();
  // Only a wholly numeric zone becomes a scope: "12" gives 12, while "eth0", "12a" or no zone
  // gives 0.
  if (auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), scope);
      ec != std::errc() || p != z.data() + z.size()) {
    scope = 0;
  }
  for (int i = 0; i < 4; ++i) data[22 + i] = std::uint8_t(scope >> (8 * i));
  return {};
}

IPAddr RawSockaddrInet::Addr() const {
  if (Family == AF_INET_WIN) return IPAddr::v4({data[2], data[3], data[4], data[5]});
  if (Family != AF_INET6_WIN) return {};
  std::array<std::uint8_t, 16> b{};
  std::memcpy(b.data(), data + 6, 16);
  std::uint32_t scope = 0;
  for (int i = 0; i < 4; ++i) scope |= std::uint32_t(data[22 + i]) << (8 * i);
  return IPAddr::v6(b, scope ? std::to_string(scope) : "");
}

Status IPAddressPrefix::SetPrefix(const IPPrefix& prefix) {
  // On failure PrefixLength keeps its old value.
  if (Status st = RawPrefix.SetAddrPort(prefix.addr(), 0); !st) return st;
  PrefixLength = std::uint8_t(prefix.bits());
  return {};
}

}  // namespace tv
