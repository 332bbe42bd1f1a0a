#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "account/ping.h"

namespace tv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

std::vector<Address> collect(const addrinfo* list) {
  std::vector<Address> out;
  for (const addrinfo* p = list; p; p = p->ai_next) {
    Address a;
    std::memcpy(&a.addr, p->ai_addr, p->ai_addrlen);
    a.len = p->ai_addrlen;
    out.push_back(a);
  }
  return out;
}

// A name lookup that may outlive the probe that started it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<Address> result;
};

// The addresses of host and port, looked up before the deadline; empty on failure.
std::vector<Address> resolve(const std::string& host, const std::string& port,
                             Clock::time_point deadline) {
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
    std::vector<Address> out;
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

// One non-blocking connection attempt that ends by the deadline.
bool connectBy(const Address& a, Clock::time_point deadline) {
  const int fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0;
  if (!ok && errno == EINPROGRESS) {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int tcpPing(const std::string& address) { return tcpPing(address, Clock::now() + kPingLimit); }

int tcpPing(const std::string& address, Clock::time_point deadline) {
  const Clock::time_point start = Clock::now();
  const auto hostPort = splitHostPort(address);
  if (!hostPort) return -1;
  const std::vector<Address> addrs = resolve(hostPort->first, hostPort->second, deadline);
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
