#pragma once
// What the tunnel asks of the system: the adapter and the interface IP configuration. The
// program's own is the real system; tests put a recording double in its place.
#include <memory>
#include <string>
#include <vector>

#include "cisco/adapter.h"
#include "netcfg/luid.h"

namespace tv {

class NetSystem {
 public:
  virtual ~NetSystem() = default;
  virtual Result<std::unique_ptr<Adapter>> CreateAdapter(const std::string& name) = 0;
  virtual Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) = 0;
  virtual Status SetIPAddressesForFamily(LUID luid, AddressFamily family,
                                         const std::vector<IPPrefix>& prefixes) = 0;
  virtual Status AddRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop,
                          std::uint32_t metric) = 0;
  virtual Status DeleteRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop) = 0;
  virtual Status SetDNS(LUID luid, AddressFamily family, const std::vector<IPAddr>& servers,
                        const std::vector<std::string>& domains) = 0;
  // The file that lists the routes placed on the physical interface while they are there, so
  // that the next start removes what a run that crashed left behind; empty where none is kept.
  virtual std::string routeJournal() = 0;
};

// The machine's own adapters and IP configuration.
NetSystem& realNetSystem();

}  // namespace tv
