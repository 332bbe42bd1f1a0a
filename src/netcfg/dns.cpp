/*
 * Picks the servers of one family and turns addresses and search domains into the flags and texts
 * that setting DNS needs.
 */
#include "netcfg/dns.h"

#include "netcfg/luid.h"

namespace tv {

std::uint64_t dnsSettingsFlags(AddressFamily family) {
  const std::uint64_t both = DNS_SETTING_NAMESERVER | DNS_SETTING_SEARCHLIST;
  return family == AF_INET6_WIN ? both | DNS_SETTING_IPV6 : both;
}

std::vector<IPAddr> dnsServersOfFamily(AddressFamily family, const std::vector<IPAddr>& servers) {
  std::vector<IPAddr> out;
  for (const auto& s : servers) {
    // A family other than these two gives an empty list.
    if ((family == AF_INET_WIN || family == AF_INET6_WIN) && belongsToFamily(s, family))
      out.push_back(s);
  }
  return out;
}

std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  // The separator depends on whether out has text yet: "a" and "b" give "a,b", and no items give
  // an empty string.
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

std::vector<std::string> addrTexts(const std::vector<IPAddr>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) out.push_back(a.toString());
  return out;
}

}  // namespace tv
