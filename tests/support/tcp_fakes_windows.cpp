#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

#include "support/tcp_fakes.h"

namespace tv::test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  return a;
}

SOCKET newSocket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Binds a new socket to an ephemeral loopback port; returns it and sets port.
net::Socket boundSocket(int& port) {
  net::initSockets();
  net::Socket s(newSocket());
  sockaddr_in a = loopback(0);
  int len = sizeof a;
  if (!s.valid() || bind(static_cast<SOCKET>(s.handle()), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(static_cast<SOCKET>(s.handle()), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::fprintf(stderr, "test port: error %d\n", WSAGetLastError());
    std::abort();
  }
  port = ntohs(a.sin_port);
  return s;
}

// Whether a non-blocking connection attempt completes within ms milliseconds.
bool connectsWithin(SOCKET s, int ms) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  if (select(0, nullptr, &writable, &failed, &limit) == 1 && FD_ISSET(s, &failed)) {
    std::fputs("test port: this system refuses connections to a full accept queue\n", stderr);
    std::abort();
  }
  return FD_ISSET(s, &writable);
}

}  // namespace

RefusedPort::RefusedPort() { bound_ = boundSocket(port_); }

UnansweredPort::UnansweredPort() {
  listener_ = boundSocket(port_);
  if (listen(static_cast<SOCKET>(listener_.handle()), 0) != 0) std::abort();
  // Fill the accept queue. Winsock cannot report the queue's length, so the queue counts as
  // full once a connection attempt stays unanswered. This needs a system that drops further
  // SYNs of a full queue, as Linux (under Wine) does; Windows itself refuses them instead.
  for (int i = 0; i < 8; ++i) {
    net::Socket filler(newSocket());
    u_long nonBlocking = 1;
    ioctlsocket(static_cast<SOCKET>(filler.handle()), FIONBIO, &nonBlocking);
    const sockaddr_in a = loopback(port_);
    (void)connect(static_cast<SOCKET>(filler.handle()), reinterpret_cast<const sockaddr*>(&a),
                  sizeof a);
    const bool answered = connectsWithin(static_cast<SOCKET>(filler.handle()), 500);
    fillers_.push_back(std::move(filler));
    if (!answered) return;
  }
  std::fputs("test port: the accept queue never filled\n", stderr);
  std::abort();
}

}  // namespace tv::test
