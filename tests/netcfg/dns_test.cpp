// What SetDNS hands to Windows: the flags, the server text, and the netsh fallback's command
// lines and the reading of its output.
#include <gtest/gtest.h>

#include "netcfg/dns.h"
#include "netcfg/netsh.h"

namespace tv {
namespace {

// Checks the pure functions behind DNS configuration on Windows, without touching a system.
// addrs() turns literals into addresses, which the tests pass to the functions that pick servers
// by family, build netsh command lines and interpret netsh output. Whole strings are compared, so
// a change in wording, order or spacing fails a test.
std::vector<IPAddr> addrs(std::initializer_list<const char*> texts) {
  std::vector<IPAddr> out;
  for (const char* t : texts) out.push_back(IPAddr::parse(t));
  return out;
}

TEST(DNSSettings, FlagsAndServersOfEachFamily) {
  EXPECT_EQ(dnsSettingsFlags(AF_INET_WIN), 6u);
  // Differs from the IPv4 value only in the lowest bit.
  EXPECT_EQ(dnsSettingsFlags(AF_INET6_WIN), 7u);
  const auto mixed = addrs({"198.19.0.53", "2001:db8::53", "::ffff:1.2.3.4", "198.19.0.54"});
  EXPECT_EQ(joinComma(addrTexts(dnsServersOfFamily(AF_INET_WIN, mixed))), "198.19.0.53,198.19.0.54");
  // An IPv4-mapped address counts as IPv6, and the servers of a family keep their given order.
  EXPECT_EQ(joinComma(addrTexts(dnsServersOfFamily(AF_INET6_WIN, mixed))), "2001:db8::53,::ffff:1.2.3.4");
  // Only IPv6 servers for IPv4: an empty server list.
  EXPECT_EQ(joinComma(addrTexts(dnsServersOfFamily(AF_INET_WIN, addrs({"2001:db8::53"})))), "");
  EXPECT_EQ(joinComma({"corp.example", "lab.example"}), "corp.example,lab.example");
}

TEST(Netsh, CommandLinesOfEachFamily) {
  const auto servers = addrs({"198.19.0.53", "2001:db8::53", "198.19.0.54"});
  // The set command with address=none comes first and empties the list; each add then appends one
  // server. The IPv6 server is left out.
  EXPECT_EQ(netshDNSCommands(AF_INET_WIN, 17, servers),
            (std::vector<std::string>{
                "interface ipv4 set dnsservers name=17 source=static address=none validate=no register=both",
                "interface ipv4 add dnsservers name=17 address=198.19.0.53 validate=no",
                "interface ipv4 add dnsservers name=17 address=198.19.0.54 validate=no"}));
  EXPECT_EQ(netshDNSCommands(AF_INET6_WIN, 3, servers),
            (std::vector<std::string>{
                "interface ipv6 set dnsservers name=3 source=static address=none validate=no register=both",
                "interface ipv6 add dnsservers name=3 address=2001:db8::53 validate=no"}));
  // The closing exit line ends netsh, which reads these commands as input.
  EXPECT_EQ(netshInput({"a", "b"}), "a\r\nb\r\nexit\r\n");
}

TEST(Netsh, OutputCleaningAndOutcome) {
  const std::string quiet =
      "netsh>netsh>\r\nThere are no Domain Name Servers (DNS) configured on this computer.\r\n"
      "netsh>\r\n";
  // Prompts and the notice about missing servers count as no output. A process error is a failure
  // even then, and output of several lines is joined with \n inside double quotes.
  struct Case {
    std::optional<Error> processError;
    std::string output;
    std::string want;  // "" for success
  } cases[] = {
      {std::nullopt, "", ""},
      {std::nullopt, quiet, ""},
      {std::nullopt, "netsh>The filename is incorrect.\r\n\r\nnetsh>",
       "netsh: `The filename is incorrect.`"},
      {std::nullopt, "netsh>line one\r\nline two\r\n", "netsh: \"line one\\nline two\""},
      {Error("exit status 1"), quiet, "netsh: exit status 1: ``"},
      {Error("exit status 1"), "Element not found.", "netsh: exit status 1: `Element not found.`"},
  };
  for (const auto& c : cases) {
    const Status st = netshOutcome(c.processError, c.output);
    EXPECT_EQ(st ? "" : st.error().message(), c.want) << c.output;
  }
  EXPECT_EQ(cleanNetshOutput("  netsh>ok\r\n "), "ok");
}

}  // namespace
}  // namespace tv
