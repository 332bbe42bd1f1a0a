#include "cisco/net_system.h"

#include "base/admin_dir.h"
#include "base/fs.h"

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
  // Only in the administrators' folder: an entry there makes the program delete a route, which no
  // other program of the user may direct. Where there is none (Linux), every route the program
  // adds carries its protocol tag, which the kernel keeps for it.
  std::string routeJournal() override {
    auto dir = adminOnlyDir();
    return dir ? joinPath(*dir, "routes.journal") : std::string();
  }
};

}  // namespace

NetSystem& realNetSystem() {
  static RealNetSystem system;
  return system;
}

}  // namespace tv
