#pragma once
// A network interface and the IP configuration operations on it, each one system call or close
// to it: the IP Helper API on Windows, rtnetlink (and systemd-resolved for DNS) on Linux. The
// layer keeps no state between calls.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "netcfg/ip.h"
#include "netcfg/types.h"

namespace tv {

// The protocol tag of every route this program adds (rtnetlink's rtm_protocol on Linux), so that
// routes left behind by a run that crashed can be told apart from everyone else's.
inline constexpr std::uint32_t ownRouteProtocol = 84;

struct LUID {
  // NET_LUID on Windows; the interface index on Linux.
  std::uint64_t Value = 0;

  // Replaces the family's unicast addresses with those of the prefixes that belong to it.
  Status SetIPAddressesForFamily(AddressFamily family, const std::vector<IPPrefix>& prefixes) const;
  // Removes every address of the family from the interface; single failures are ignored.
  Status FlushIPAddresses(AddressFamily family) const;
  Status AddIPAddress(const IPPrefix& prefix) const;
  // A route through this interface; a next hop that is unspecified, or this interface's own
  // address, makes an on-link route. Fails when the same route exists.
  Status AddRoute(const IPPrefix& destination, const IPAddr& nextHop, std::uint32_t metric) const;
  // Deletes a route that AddRoute added; fails when there is none.
  Status DeleteRoute(const IPPrefix& destination, const IPAddr& nextHop) const;
  // Replaces the interface's DNS servers of the family and its search domains.
  Status SetDNS(AddressFamily family, const std::vector<IPAddr>& servers,
                const std::vector<std::string>& domains) const;

  friend bool operator==(const LUID&, const LUID&) = default;
};

// The routes of the family, copied out of the system's main table.
Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family);

// The family's addresses among prefixes: IPv4 ones for AF_INET_WIN, valid non-IPv4 ones for
// AF_INET6_WIN, all of them for any other family.
bool belongsToFamily(const IPAddr& addr, AddressFamily family);

}  // namespace tv
