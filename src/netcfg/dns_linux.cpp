// DNS of an interface through systemd-resolved, where it runs. resolved keeps one server list per
// link for both families, so the family's servers replace the whole list; the program sets DNS
// once, on an adapter of its own.
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/format.h"
#include "engine/process.h"
#include "netcfg/dns.h"
#include "netcfg/luid.h"

namespace tv {
namespace {

constexpr const char* resolvectlPath = "/usr/bin/resolvectl";
// resolved's own socket, present while it runs.
constexpr const char* resolvedSocket = "/run/systemd/resolve/io.systemd.Resolve";
constexpr std::chrono::seconds resolvectlLimit{5};

// Runs resolvectl with the arguments, never through a shell; "--" keeps any argument from being
// read as an option.
Status resolvectl(const std::vector<std::string>& args) {
  LaunchOptions launch;
  launch.path = resolvectlPath;
  launch.args = {"--"};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  auto proc = ChildProcess::start(launch);
  if (!proc) return proc.error();
  if (!(*proc)->waitFor(resolvectlLimit)) {
    (*proc)->kill();
    return errorf("resolvectl %s: no answer within %d s", args.at(0), resolvectlLimit.count());
  }
  if (const int code = (*proc)->wait(); code != 0) {
    return errorf("resolvectl %s: exit status %d", args.at(0), code);
  }
  return {};
}

}  // namespace

Status LUID::SetDNS(AddressFamily family, const std::vector<IPAddr>& servers,
                    const std::vector<std::string>& domains) const {
  if (family != AF_INET_WIN && family != AF_INET6_WIN) {
    return Error(std::system_category().message(EAFNOSUPPORT));
  }
  char name[IF_NAMESIZE] = {};
  if (!if_indextoname(unsigned(Value), name)) return Error(std::system_category().message(errno));
  if (access(resolvedSocket, F_OK) != 0) return Error("systemd-resolved is not running");

  // An empty argument clears the list.
  std::vector<std::string> dns = {"dns", name};
  for (const auto& s : addrTexts(dnsServersOfFamily(family, servers))) dns.push_back(s);
  if (dns.size() == 2) dns.push_back("");
  std::vector<std::string> domain = {"domain", name};
  for (const auto& d : domains) domain.push_back(d);
  if (domain.size() == 2) domain.push_back("");
  if (Status st = resolvectl(dns); !st) return st;
  return resolvectl(domain);
}

}  // namespace tv
