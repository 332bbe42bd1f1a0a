// Interface addresses through the IP Helper API.
#include <cstring>

#include "netcfg/iphlpapi_windows.h"
#include "netcfg/luid.h"

namespace tv {

// All three functions are bound before the table is fetched, so a missing FreeMibTable cannot
// leave a table behind. The table covers all interfaces and is filtered by LUID; a deletion that
// fails is skipped over without an error.
Status LUID::FlushIPAddresses(AddressFamily family) const {
  auto get = iphlp::bind<decltype(GetUnicastIpAddressTable)>("GetUnicastIpAddressTable");
  if (!get) return get.error();
  auto del = iphlp::bind<decltype(DeleteUnicastIpAddressEntry)>("DeleteUnicastIpAddressEntry");
  if (!del) return del.error();
  auto free = iphlp::bind<decltype(FreeMibTable)>("FreeMibTable");
  if (!free) return free.error();
  MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
  if (const DWORD rc = (*get)(family, &table)) return iphlp::windowsError(rc);
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    if (table->Table[i].InterfaceLuid.Value == Value) (void)(*del)(&table->Table[i]);
  }
  (*free)(table);
  return {};
}

Status LUID::AddIPAddress(const IPPrefix& prefix) const {
  RawSockaddrInet addr;
  if (Status st = addr.SetAddrPort(prefix.addr(), 0); !st) return st;
  auto init = iphlp::bind<decltype(InitializeUnicastIpAddressEntry)>("InitializeUnicastIpAddressEntry");
  if (!init) return init.error();
  auto create = iphlp::bind<decltype(CreateUnicastIpAddressEntry)>("CreateUnicastIpAddressEntry");
  if (!create) return create.error();
  MIB_UNICASTIPADDRESS_ROW row;
  (*init)(&row);
  // The initializer fills the row with defaults, so these fields must be set after it.
  row.InterfaceLuid.Value = Value;
  // An address marked preferred from the start can be used without waiting for duplicate address
  // detection.
  row.DadState = IpDadStatePreferred;
  row.ValidLifetime = 0xffffffff;  // infinite
  row.PreferredLifetime = 0xffffffff;
  // The bytes are copied as they are, so RawSockaddrInet must keep the layout of the system's
  // SOCKADDR_INET.
  std::memcpy(&row.Address, &addr, sizeof addr);
  row.OnLinkPrefixLength = std::uint8_t(prefix.bits());
  if (const DWORD rc = (*create)(&row)) return iphlp::windowsError(rc);
  return {};
}

}  // namespace tv
