#include "account/ping.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/ascii.h"
#include "base/trim.h"

namespace tv {
namespace {

std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') == std::string::npos) return host + ":" + port;
  return "[" + host + "]:" + port;
}

// The text form of a member: a string as it is, a number in decimal; nullopt for a missing member
// or one that has no text form.
std::optional<std::string> memberText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (d == static_cast<double>(static_cast<long long>(d)))
      return std::to_string(static_cast<long long>(d));
    return it->dump();
  }
  return std::nullopt;
}

bool startsWithEndpoint(std::string_view line) {
  return asciiLower(line.substr(0, 8)) == "endpoint";
}

}  // namespace

std::optional<std::string> serverEndpoint(const Server& s) {
  if (s.Protocol == "cisco") {
    if (splitHostPort(s.OcHost)) return s.OcHost;
    return joinHostPort(s.OcHost, "443");
  }
  if (s.Protocol == "wireguard") {
    std::string_view rest = s.WgConf;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view line = trimSpace(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      const auto eq = line.find('=');
      if (startsWithEndpoint(line) && eq != std::string_view::npos && eq >= 1) {
        return std::string(trimSpace(line.substr(eq + 1)));
      }
    }
    return std::nullopt;
  }
  if (!s.Outbound.is_object()) return std::nullopt;
  const auto server = memberText(s.Outbound, "server");
  if (!server || server->empty()) return std::nullopt;
  auto port = memberText(s.Outbound, "server_port");
  if (!port || port->empty()) port = "443";
  return joinHostPort(*server, *port);
}

Latencies pingAll(const std::vector<Server>& servers, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Latencies table;
  std::mutex mu;
  std::vector<std::thread> probes;
  for (const Server& s : servers) {
    auto address = serverEndpoint(s);
    if (!address) {
      std::lock_guard lock(mu);
      table[s.ID] = -1;
      continue;
    }
    try {
      probes.emplace_back([&table, &mu, deadline, id = s.ID, address = std::move(*address)] {
        const int ms = tcpPing(address, deadline);
        std::lock_guard lock(mu);
        table[id] = ms;
      });
    } catch (const std::system_error&) {  // no thread to be had: counts as not reached
      std::lock_guard lock(mu);
      table[s.ID] = -1;
    }
  }
  for (auto& t : probes) t.join();
  return table;
}

}  // namespace tv
