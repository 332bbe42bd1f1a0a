// The IP Helper layer against the system's iphlpapi.dll. Under Wine only the reads exist; every
// write is bound by name and must come back as an error that names the missing function, and the
// test then says which function Wine lacks instead of passing silently.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "netcfg/iphlpapi_windows.h"
#include "netcfg/luid.h"
#include "netcfg/netsh.h"

namespace tv {
namespace {

bool mentions(const Error& e, const std::string& text) {
  return e.message().find(text) != std::string::npos;
}

// A route of the system's table to act on: the loopback route where the table has it (Windows),
// else the first one (Wine copies the host's main table, which keeps loopback elsewhere).
Result<MibIPforwardRow2> someRoute() {
  auto rows = GetIPForwardTable2(AF_INET_WIN);
  if (!rows) return rows.error();
  if (rows->empty()) return Error("empty IPv4 route table");
  for (const auto& r : *rows) {
    if (r.DestinationPrefix.Prefix() == IPPrefix::parse("127.0.0.0/8")) return r;
  }
  return rows->front();
}

TEST(WinIPHelper, ForwardTableRowsReadAsTheSystemWroteThem) {
  for (const AddressFamily family : {AF_INET_WIN, AF_INET6_WIN}) {
    auto rows = GetIPForwardTable2(family);
    ASSERT_TRUE(rows) << rows.error().message();
    if (family == AF_INET_WIN) {
      EXPECT_FALSE(rows->empty());
    }
    for (const auto& r : *rows) {
      // Read through the SDK's layout from the same bytes: a field at a wrong offset shows up as
      // a family or length out of range.
      MIB_IPFORWARD_ROW2 sdk;
      static_assert(sizeof sdk == sizeof(MibIPforwardRow2));
      std::memcpy(&sdk, &r, sizeof sdk);
      EXPECT_EQ(sdk.DestinationPrefix.Prefix.si_family, family);
      EXPECT_EQ(r.DestinationPrefix.RawPrefix.Family, family);
      EXPECT_LE(r.DestinationPrefix.PrefixLength, family == AF_INET_WIN ? 32 : 128);
      EXPECT_EQ(sdk.DestinationPrefix.PrefixLength, r.DestinationPrefix.PrefixLength);
      EXPECT_TRUE(r.DestinationPrefix.Prefix().valid()) << r.DestinationPrefix.Prefix().toString();
      EXPECT_EQ(r.DestinationPrefix.Prefix().addr().is4(), family == AF_INET_WIN);
      EXPECT_NE(r.InterfaceLUID, 0u);
      EXPECT_EQ(sdk.InterfaceLuid.Value, r.InterfaceLUID);
      EXPECT_EQ(sdk.InterfaceIndex, r.InterfaceIndex);
      EXPECT_EQ(sdk.Metric, r.Metric);
      EXPECT_EQ(sdk.NextHop.si_family, r.NextHop.Family);
    }
  }
}

TEST(WinIPHelper, MissingFunctionIsAnErrorWithItsName) {
  auto f = iphlp::bind<void()>("TarvelinNoSuchExport");
  ASSERT_FALSE(f);
  EXPECT_TRUE(mentions(f.error(), "TarvelinNoSuchExport")) << f.error().message();
  EXPECT_TRUE(iphlp::bind<decltype(::GetIpForwardTable2)>("GetIpForwardTable2"));
}

TEST(WinIPHelper, BadArgumentsFailBeforeWindowsIsAsked) {
  const LUID luid{1};
  const std::string invalid = invalidParameterText;
  Status st = luid.AddRoute(IPPrefix::parse("10.0.0.0/8"), IPAddr(), 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), invalid);
  st = luid.DeleteRoute(IPPrefix(), IPAddr::parse("10.0.0.1"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), invalid);
  st = luid.AddIPAddress(IPPrefix());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), invalid);
  // A family that is neither IPv4 nor IPv6 is ERROR_PROTOCOL_UNREACHABLE.
  st = luid.SetDNS(5, {IPAddr::parse("198.19.0.53")}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), iphlp::windowsError(ERROR_PROTOCOL_UNREACHABLE).message());
}

// Each write, with the functions it needs: where one is missing, the operation fails naming it.
TEST(WinIPHelper, WritesWhereTheSystemHasThem) {
  auto route = someRoute();
  ASSERT_TRUE(route) << route.error().message();
  const LUID luid{route->InterfaceLUID};
  struct Case {
    const char* what;
    std::vector<const char*> needs;
    std::function<Status()> run;
  } cases[] = {
      {"AddRoute", {"InitializeIpForwardEntry", "CreateIpForwardEntry2"},
       [&] { return luid.AddRoute(IPPrefix::parse("198.18.77.0/24"), IPAddr::parse("0.0.0.0"), 0); }},
      {"DeleteRoute", {"InitializeIpForwardEntry", "GetIpForwardEntry2", "DeleteIpForwardEntry2"},
       [&] { return luid.DeleteRoute(IPPrefix::parse("198.18.77.0/24"), IPAddr::parse("0.0.0.0")); }},
      {"AddIPAddress", {"InitializeUnicastIpAddressEntry", "CreateUnicastIpAddressEntry"},
       [&] { return luid.AddIPAddress(IPPrefix::parse("198.18.77.1/32")); }},
      {"FlushIPAddresses", {"GetUnicastIpAddressTable", "DeleteUnicastIpAddressEntry"},
       [&] { return LUID{~0ull}.FlushIPAddresses(AF_INET_WIN); }},
      // Without SetInterfaceDnsSettings the netsh path needs the interface's index first.
      {"SetDNS", {"ConvertInterfaceLuidToGuid", "InitializeIpInterfaceEntry", "GetIpInterfaceEntry"},
       [&] { return luid.SetDNS(AF_INET_WIN, {IPAddr::parse("198.19.0.53")}, {}); }},
  };
  std::set<std::string> lacking;
  for (const auto& c : cases) {
    const char* missing = nullptr;
    for (const char* n : c.needs) {
      if (!missing && !iphlp::procAddress(n)) missing = n;
    }
    if (!missing) continue;  // run for real only on Windows, as administrator: not here
    const Status st = c.run();
    ASSERT_FALSE(st) << c.what;
    EXPECT_TRUE(mentions(st.error(), missing)) << c.what << ": " << st.error().message();
    lacking.insert(missing);
  }
  if (!lacking.empty()) {
    std::string names;
    for (const auto& n : lacking) names += (names.empty() ? "" : ", ") + n;
    GTEST_SKIP() << "Wine does not implement " << names;
  }
  GTEST_SKIP() << "route, address and DNS writes need administrator rights and an adapter of our own";
}

TEST(WinNetsh, RunsTheSystemsNetshOnItsInput) {
  // Only "exit" goes in: netsh prints nothing but its prompt, which counts as success.
  const Status st = runNetsh({});
  EXPECT_TRUE(st) << st.error().message();
  // A command netsh does not know comes back with what it printed.
  const Status bad = runNetsh({"tarvelin-no-such-context"});
  if (bad) GTEST_SKIP() << "Wine's netsh.exe accepts every command without a word";
  EXPECT_EQ(bad.error().message().rfind("netsh: ", 0), 0u) << bad.error().message();
}

}  // namespace
}  // namespace tv
