// Routes through the IP Helper API. Windows keeps no free tag for a route's owner (its Protocol
// takes only the system's own values), so a route is ours by its exact destination, next hop
// and interface, which is also how DeleteRoute finds it.
#include <cstring>

#include "netcfg/iphlpapi_windows.h"
#include "netcfg/luid.h"

namespace tv {
namespace {

// Our record is the system's row, byte for byte: the table is copied, not translated.
static_assert(sizeof(MibIPforwardRow2) == sizeof(MIB_IPFORWARD_ROW2));
static_assert(offsetof(MibIPforwardRow2, InterfaceLUID) == offsetof(MIB_IPFORWARD_ROW2, InterfaceLuid));
static_assert(offsetof(MibIPforwardRow2, InterfaceIndex) == offsetof(MIB_IPFORWARD_ROW2, InterfaceIndex));
static_assert(offsetof(MibIPforwardRow2, DestinationPrefix) ==
              offsetof(MIB_IPFORWARD_ROW2, DestinationPrefix));
static_assert(offsetof(MibIPforwardRow2, NextHop) == offsetof(MIB_IPFORWARD_ROW2, NextHop));
static_assert(offsetof(MibIPforwardRow2, Metric) == offsetof(MIB_IPFORWARD_ROW2, Metric));
static_assert(offsetof(MibIPforwardRow2, Protocol) == offsetof(MIB_IPFORWARD_ROW2, Protocol));
static_assert(offsetof(MibIPforwardRow2, Origin) == offsetof(MIB_IPFORWARD_ROW2, Origin));
static_assert(sizeof(RawSockaddrInet) == sizeof(SOCKADDR_INET));
static_assert(sizeof(IPAddressPrefix) == sizeof(IP_ADDRESS_PREFIX));

// The row of a route on the interface, as InitializeIpForwardEntry leaves it otherwise. The
// addresses are checked before anything is asked of the system.
Result<MIB_IPFORWARD_ROW2> routeRow(const LUID& luid, const IPPrefix& destination,
                                    const IPAddr& nextHop) {
  IPAddressPrefix dst;
  if (Status st = dst.SetPrefix(destination); !st) return st.error();
  RawSockaddrInet hop;
  if (Status st = hop.SetAddrPort(nextHop, 0); !st) return st.error();
  auto init = iphlp::bind<decltype(InitializeIpForwardEntry)>("InitializeIpForwardEntry");
  if (!init) return init.error();
  MIB_IPFORWARD_ROW2 row;
  (*init)(&row);
  row.InterfaceLuid.Value = luid.Value;
  std::memcpy(&row.DestinationPrefix, &dst, sizeof dst);
  std::memcpy(&row.NextHop, &hop, sizeof hop);
  return row;
}

}  // namespace

Status LUID::AddRoute(const IPPrefix& destination, const IPAddr& nextHop,
                      std::uint32_t metric) const {
  auto row = routeRow(*this, destination, nextHop);
  if (!row) return row.error();
  row->Metric = metric;
  auto create = iphlp::bind<decltype(CreateIpForwardEntry2)>("CreateIpForwardEntry2");
  if (!create) return create.error();
  if (const DWORD rc = (*create)(&*row)) return iphlp::windowsError(rc);
  return {};
}

Status LUID::DeleteRoute(const IPPrefix& destination, const IPAddr& nextHop) const {
  auto row = routeRow(*this, destination, nextHop);
  if (!row) return row.error();
  auto get = iphlp::bind<decltype(GetIpForwardEntry2)>("GetIpForwardEntry2");
  if (!get) return get.error();
  auto del = iphlp::bind<decltype(DeleteIpForwardEntry2)>("DeleteIpForwardEntry2");
  if (!del) return del.error();
  // Deleted as the system filled the row in, so that exactly the route found is removed.
  if (const DWORD rc = (*get)(&*row)) return iphlp::windowsError(rc);
  if (const DWORD rc = (*del)(&*row)) return iphlp::windowsError(rc);
  return {};
}

Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) {
  auto get = iphlp::bind<decltype(::GetIpForwardTable2)>("GetIpForwardTable2");
  if (!get) return get.error();
  auto free = iphlp::bind<decltype(FreeMibTable)>("FreeMibTable");
  if (!free) return free.error();
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (const DWORD rc = (*get)(family, &table)) return iphlp::windowsError(rc);
  std::vector<MibIPforwardRow2> rows(table->NumEntries);
  if (!rows.empty()) std::memcpy(rows.data(), table->Table, rows.size() * sizeof(MibIPforwardRow2));
  (*free)(table);
  return rows;
}

}  // namespace tv
