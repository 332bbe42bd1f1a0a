// DNS of an interface: the per-interface DNS settings where Windows has them (Windows 10 2004
// and later), netsh.exe and the registry before that.
#include <objbase.h>

#include "base/format.h"
#include "base/win_text.h"
#include "netcfg/dns.h"
#include "netcfg/iphlpapi_windows.h"
#include "netcfg/luid.h"
#include "netcfg/netsh.h"

namespace tv {
namespace {

// DNS_INTERFACE_SETTINGS and SetInterfaceDnsSettings, which the SDK of our compiler lacks.
struct DnsInterfaceSettings {
  // The system reads this memory directly, so the order and types of the fields must stay as they
  // are, including those the program leaves at zero.
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
constexpr ULONG dnsInterfaceSettingsVersion1 = 1;
using SetInterfaceDnsSettingsFn = DWORD WINAPI(GUID, const DnsInterfaceSettings*);

// The settings call and the adapter's registry key identify an interface by GUID, while the
// program holds its LUID.
Result<GUID> interfaceGUID(const LUID& luid) {
  auto convert = iphlp::bind<decltype(ConvertInterfaceLuidToGuid)>("ConvertInterfaceLuidToGuid");
  if (!convert) return convert.error();
  NET_LUID l;
  l.Value = luid.Value;
  GUID guid;
  if (const DWORD rc = (*convert)(&l, &guid)) return iphlp::windowsError(rc);
  return guid;
}

// The interface's row, with the site prefix length the system may report out of range corrected.
Result<MIB_IPINTERFACE_ROW> ipInterface(const LUID& luid, AddressFamily family) {
  auto init = iphlp::bind<decltype(InitializeIpInterfaceEntry)>("InitializeIpInterfaceEntry");
  if (!init) return init.error();
  auto get = iphlp::bind<decltype(GetIpInterfaceEntry)>("GetIpInterfaceEntry");
  if (!get) return get.error();
  MIB_IPINTERFACE_ROW row;
  (*init)(&row);
  // The LUID and the family select the row to read; they are set after the initializer, which
  // would otherwise overwrite them.
  row.InterfaceLuid.Value = luid.Value;
  row.Family = family;
  if (const DWORD rc = (*get)(&row)) return iphlp::windowsError(rc);
  const ULONG most = family == AF_INET_WIN ? 32 : 128;
  // An IPv4 length above 32 becomes 0, while an IPv6 one above 128 becomes 128; a reported 64 is
  // thus cleared for IPv4 and kept for IPv6.
  if (row.SitePrefixLength > most) row.SitePrefixLength = family == AF_INET_WIN ? 0 : 128;
  return row;
}

Status fallbackSetDNSForFamily(const LUID& luid, AddressFamily family,
                               const std::vector<IPAddr>& servers) {
  // The netsh commands take the interface's index, which this lookup gets from the LUID.
  auto row = ipInterface(luid, family);
  if (!row) return row.error();
  return runNetsh(netshDNSCommands(family, row->InterfaceIndex, servers));
}

// The search domain lives in the registry key of the interface's TCP/IP settings.
Status fallbackSetDNSDomain(const LUID& luid, const std::string& domain) {
  // Works in two steps: the adapter's key, found by GUID, holds IpConfig, and the first entry of
  // that list is the path, below Services, of the key that takes the Domain value.
  auto guid = interfaceGUID(luid);
  if (!guid) return errorf("Error converting luid to guid: %w", guid.error());
  // A GUID in braces is 38 characters and a null, so 40 are enough.
  wchar_t guidText[40];
  StringFromGUID2(*guid, guidText, 40);
  const std::wstring adapterKey =
      L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\" + std::wstring(guidText);
  HKEY key;
  if (const LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, adapterKey.c_str(), 0, KEY_QUERY_VALUE, &key)) {
    return errorf("Error opening adapter-specific TCP/IP network registry key: %w",
                  iphlp::windowsError(DWORD(rc)));
  }
  DWORD bytes = 0;
  // Without a buffer this call only reports the size, in bytes.
  LSTATUS rc = RegGetValueW(key, nullptr, L"IpConfig", RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &bytes);
  // One character more than reported keeps the text terminated: 100 bytes give 51 characters. If
  // the size query failed, bytes is still 0 and the buffer is a single null.
  std::wstring list(bytes / sizeof(wchar_t) + 1, L'\0');
  if (rc == ERROR_SUCCESS) {
    rc = RegGetValueW(key, nullptr, L"IpConfig", RRF_RT_REG_MULTI_SZ, nullptr, list.data(), &bytes);
  }
  // Closed before the result is looked at, so the error returns below do not leak the key, and the
  // variable can be reused for the second one.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    return errorf("Error reading IpConfig registry key: %w", iphlp::windowsError(DWORD(rc)));
  }
  const std::wstring first(list.c_str());  // the list's first entry ends at its first null
  if (first.empty()) return Error("No TCP/IP interfaces found on adapter");
  if (const LSTATUS rc2 = RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                        (L"SYSTEM\\CurrentControlSet\\Services\\" + first).c_str(),
                                        0, KEY_SET_VALUE, &key)) {
    return errorf("Unable to open TCP/IP network registry key: %w", iphlp::windowsError(DWORD(rc2)));
  }
  const std::wstring value = widen(domain);
  // The size is in bytes and includes the terminating null: "lan" takes (3 + 1) * 2 = 8. An empty
  // domain is written as an empty string, not removed.
  rc = RegSetValueExW(key, L"Domain", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return iphlp::windowsError(DWORD(rc));
  return {};
}

}  // namespace

Status LUID::SetDNS(AddressFamily family, const std::vector<IPAddr>& servers,
                    const std::vector<std::string>& domains) const {
  if (family != AF_INET_WIN && family != AF_INET6_WIN) {
    return iphlp::windowsError(ERROR_PROTOCOL_UNREACHABLE);
  }
  const std::vector<IPAddr> ofFamily = dnsServersOfFamily(family, servers);
  auto guid = interfaceGUID(*this);
  if (!guid) return guid.error();
  // Missing before Windows 10 2004; then netsh and the registry do it.
  if (void* set = iphlp::procAddress("SetInterfaceDnsSettings")) {
    std::wstring nameServer = widen(joinComma(addrTexts(ofFamily)));
    std::wstring searchList = widen(joinComma(domains));
    DnsInterfaceSettings settings{};
    settings.Version = dnsInterfaceSettingsVersion1;
    settings.Flags = dnsSettingsFlags(family);
    // The structure only points at the two strings, so they must live until the call returns. An
    // empty list is passed as an empty string with its flag still set, so it replaces the old
    // setting too.
    settings.NameServer = nameServer.data();
    settings.SearchList = searchList.data();
    const DWORD rc = reinterpret_cast<SetInterfaceDnsSettingsFn*>(set)(*guid, &settings);
    if (rc == ERROR_SUCCESS) return {};
    // Only this error falls through to the older way; other failures are final.
    if (rc != ERROR_PROC_NOT_FOUND) return iphlp::windowsError(rc);
  }
  // The servers go first, and if that fails the domain is left as it was.
  if (Status st = fallbackSetDNSForFamily(*this, family, ofFamily); !st) return st;
  // The registry value takes a single domain, so only the first is used here; an empty list blanks
  // it.
  return fallbackSetDNSDomain(*this, domains.empty() ? "" : domains.front());
}

}  // namespace tv
