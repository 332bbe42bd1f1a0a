#include "account/ping.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "account/ping_connect.h"
#include "base/ascii.h"
#include "base/trim.h"
#include "net/inet.h"
#include "net/socket.h"

namespace tv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each address as the bytes of its sockaddr.
std::vector<std::string> collect(const addrinfo* list) {
  std::vector<std::string> out;
  for (const addrinfo* p = list; p; p = p->ai_next) {
    out.emplace_back(reinterpret_cast<const char*>(p->ai_addr), p->ai_addrlen);
  }
  return out;
}

// A name lookup that may outlive the probe that started it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::string> result;
};

// The addresses of host and port, looked up before the deadline; empty on failure.
std::vector<std::string> resolve(const std::string& host, const std::string& port,
                                 Clock::time_point deadline) {
  net::initSockets();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  const char* node = host.empty() ? nullptr : host.c_str();
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(node, port.c_str(), &hints, &list);
  if (rc == 0) {
    auto out = collect(list);
    freeaddrinfo(list);
    return out;
  }
  if (rc != EAI_NONAME) return {};
  // A host name: the system resolver may block for long, so it runs in a task of its own that
  // this probe stops waiting for at the deadline.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port] {
    addrinfo h{};
    h.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(host.c_str(), port.c_str(), &h, &found) == 0) {
      out = collect(found);
      freeaddrinfo(found);
    }
    std::lock_guard lock(lookup->mu);
    lookup->result = std::move(out);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mu);
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) return {};
  return std::move(lookup->result);
}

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

int tcpPing(const std::string& address) { return tcpPing(address, Clock::now() + kPingLimit); }

int tcpPing(const std::string& address, Clock::time_point deadline) {
  const Clock::time_point start = Clock::now();
  const auto hostPort = splitHostPort(address);
  if (!hostPort) return -1;
  const std::vector<std::string> addrs = resolve(hostPort->first, hostPort->second, deadline);
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    // Each address gets an equal share of the time left, but at least 2 s where there is that much.
    const Clock::time_point now = Clock::now();
    const auto left = deadline - now;
    if (left <= Clock::duration::zero()) break;
    auto share = left / static_cast<long>(addrs.size() - i);
    if (share < 2s) share = std::min<Clock::duration>(left, 2s);
    if (connectBy(addrs[i], now + share)) {
      return static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
  }
  return -1;
}

}  // namespace tv
