#pragma once
// The records of the interface IP configuration layer, laid out exactly as the Windows SDK lays
// out SOCKADDR_INET, IP_ADDRESS_PREFIX and MIB_IPFORWARD_ROW2, so that the Windows calls take
// them as they are; on Linux the netlink layer fills the same records.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "netcfg/ip.h"

namespace tv {

// Address families with their Windows values.
using AddressFamily = std::uint16_t;
inline constexpr AddressFamily AF_INET_WIN = 2;
inline constexpr AddressFamily AF_INET6_WIN = 23;

// The text of ERROR_INVALID_PARAMETER (87), which SetAddrPort reports on every platform.
inline constexpr const char* invalidParameterText = "The parameter is incorrect.";

// SOCKADDR_INET: the family (little-endian) and 26 bytes whose multi-byte fields are in network
// byte order, except the IPv6 scope identifier.
struct alignas(4) RawSockaddrInet {
  AddressFamily Family = 0;
  std::uint8_t data[26] = {};

  // Fills the record with the address and port; the invalid address fails with
  // invalidParameterText.
  Status SetAddrPort(const IPAddr& addr, std::uint16_t port);
  // The address read back; the invalid address for any family but IPv4 and IPv6.
  IPAddr Addr() const;
};
static_assert(sizeof(RawSockaddrInet) == 28);

// IP_ADDRESS_PREFIX.
struct IPAddressPrefix {
  RawSockaddrInet RawPrefix;
  std::uint8_t PrefixLength = 0;

  // The prefix's address with port 0 and its bit count.
  Status SetPrefix(const IPPrefix& prefix);
  IPPrefix Prefix() const { return IPPrefix(RawPrefix.Addr(), PrefixLength); }
};
static_assert(sizeof(IPAddressPrefix) == 32);

// MIB_IPFORWARD_ROW2. The program reads InterfaceLUID, DestinationPrefix, NextHop, Metric and
// Protocol; the rest is kept as the system fills it.
struct MibIPforwardRow2 {
  std::uint64_t InterfaceLUID = 0;
  std::uint32_t InterfaceIndex = 0;
  IPAddressPrefix DestinationPrefix;
  RawSockaddrInet NextHop;
  std::uint8_t SitePrefixLength = 0;
  std::uint32_t ValidLifetime = 0;
  std::uint32_t PreferredLifetime = 0;
  std::uint32_t Metric = 0;
  std::uint32_t Protocol = 0;
  std::uint8_t Loopback = 0;
  std::uint8_t AutoconfigureAddress = 0;
  std::uint8_t Publish = 0;
  std::uint8_t Immortal = 0;
  std::uint32_t Age = 0;
  std::uint32_t Origin = 0;
};
static_assert(sizeof(MibIPforwardRow2) == 104);
static_assert(offsetof(MibIPforwardRow2, DestinationPrefix) == 12);
static_assert(offsetof(MibIPforwardRow2, NextHop) == 44);
static_assert(offsetof(MibIPforwardRow2, Metric) == 84);
static_assert(offsetof(MibIPforwardRow2, Protocol) == 88);
static_assert(offsetof(MibIPforwardRow2, Origin) == 100);

}  // namespace tv
