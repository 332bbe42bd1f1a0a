#include "cisco/net_system.h"

namespace tv {
namespace {

class RealNetSystem : public NetSystem {
 public:
  Result<std::unique_ptr<Adapter>> CreateAdapter(const std::string& name) override {
    return createAdapter(name);
  }
  Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) override {
    return tv::GetIPForwardTable2(family);
  }
  Status SetIPAddressesForFamily(LUID luid, AddressFamily family,
                                 const std::vector<IPPrefix>& prefixes) override {
    return luid.SetIPAddressesForFamily(family, prefixes);
  }
  Status AddRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop,
                  std::uint32_t metric) override {
    return luid.AddRoute(destination, nextHop, metric);
  }
  Status DeleteRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop) override {
    return luid.DeleteRoute(destination, nextHop);
  }
  Status SetDNS(LUID luid, AddressFamily family, const std::vector<IPAddr>& servers,
                const std::vector<std::string>& domains) override {
    return luid.SetDNS(family, servers, domains);
  }
};

}  // namespace

NetSystem& realNetSystem() {
  static RealNetSystem system;
  return system;
}

}  // namespace tv
