/*
 * Builds the script that sets an interface's DNS servers through netsh and judges the run by what
 * it printed. netshDNSCommands() makes the lines, netshInput() joins them, and netshOutcome()
 * turns the cleaned output into a Status.
 */
#include "netcfg/netsh.h"

#include "base/format.h"
#include "base/trim.h"
#include "netcfg/dns.h"

namespace tv {
namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement containing the pattern can't loop;
  // the pattern must not be empty.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::vector<std::string> netshDNSCommands(AddressFamily family, std::uint32_t index,
                                          const std::vector<IPAddr>& servers) {
  const std::string ipv = family == AF_INET6_WIN ? "ipv6" : "ipv4";
  // This first command clears the list, so with no servers of the family it is the only one.
  std::vector<std::string> cmds = {
      sprintf("interface %s set dnsservers name=%d source=static address=none validate=no register=both",
              ipv, index)};
  for (const auto& s : dnsServersOfFamily(family, servers)) {
    cmds.push_back(sprintf("interface %s add dnsservers name=%d address=%s validate=no", ipv, index,
                           s.toString()));
  }
  return cmds;
}

std::string netshInput(const std::vector<std::string>& commands) {
  std::string in;
  for (const auto& c : commands) in += c + "\r\n";
  return in + "exit\r\n";
}

std::string cleanNetshOutput(const std::string& output) {
  std::string s = output;
  replaceAll(s, "\r\n", "\n");
  replaceAll(s, "netsh>", "");
  replaceAll(s, "There are no Domain Name Servers (DNS) configured on this computer.", "");
  return std::string(trimSpace(s));
}

Status netshOutcome(const std::optional<Error>& processError, const std::string& rawOutput) {
  const std::string out = cleanNetshOutput(rawOutput);
  if (processError) return errorf("netsh: %v: %#q", *processError, out);
  // Leftover text counts as failure even without a process error; output of just "netsh>" prompts
  // cleans to nothing and succeeds.
  if (!out.empty()) return errorf("netsh: %#q", out);
  return {};
}

}  // namespace tv
