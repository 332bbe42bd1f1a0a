#pragma once
// What SetDNS hands to the system, computed the same way on every platform.
#include <cstdint>
#include <string>
#include <vector>

#include "netcfg/ip.h"
#include "netcfg/types.h"

namespace tv {

// DNS_INTERFACE_SETTINGS flags.
inline constexpr std::uint64_t DNS_SETTING_IPV6 = 0x1;
inline constexpr std::uint64_t DNS_SETTING_NAMESERVER = 0x2;
inline constexpr std::uint64_t DNS_SETTING_SEARCHLIST = 0x4;

// The servers and the search list are both replaced, the IPv6 ones for AF_INET6_WIN.
std::uint64_t dnsSettingsFlags(AddressFamily family);
// The family's servers in order.
std::vector<IPAddr> dnsServersOfFamily(AddressFamily family, const std::vector<IPAddr>& servers);
// The texts joined by ",", as the name-server and search-list settings take them.
std::string joinComma(const std::vector<std::string>& items);
std::vector<std::string> addrTexts(const std::vector<IPAddr>& addrs);

}  // namespace tv
