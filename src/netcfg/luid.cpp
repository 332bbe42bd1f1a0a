/*
 * Swaps an interface's addresses of one family by flushing the old ones, then adding the matching
 * prefixes one by one.
 */
#include "netcfg/luid.h"

namespace tv {

bool belongsToFamily(const IPAddr& addr, AddressFamily family) {
  if (family == AF_INET_WIN) return addr.is4();
  if (family == AF_INET6_WIN) return addr.valid() && !addr.is4();
  return true;
}

Status LUID::SetIPAddressesForFamily(AddressFamily family,
                                     const std::vector<IPPrefix>& prefixes) const {
  if (Status st = FlushIPAddresses(family); !st) return st;
  for (const auto& p : prefixes) {
    if (!belongsToFamily(p.addr(), family)) continue;
    // The first failed add ends the call, with the old addresses already gone.
    if (Status st = AddIPAddress(p); !st) return st;
  }
  return {};
}

}  // namespace tv
