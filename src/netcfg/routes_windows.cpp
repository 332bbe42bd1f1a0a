// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "netcfg/luid.h"
namespace tv {
Status LUID::FlushIPAddresses(AddressFamily) const { return Error("not built for Windows yet"); }
Status LUID::AddIPAddress(const IPPrefix&) const { return Error("not built for Windows yet"); }
Status LUID::AddRoute(const IPPrefix&, const IPAddr&, std::uint32_t) const { return Error("not built for Windows yet"); }
Status LUID::DeleteRoute(const IPPrefix&, const IPAddr&) const { return Error("not built for Windows yet"); }
Status LUID::SetDNS(AddressFamily, const std::vector<IPAddr>&, const std::vector<std::string>&) const { return Error("not built for Windows yet"); }
Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily) { return Error("not built for Windows yet"); }
}  // namespace tv
