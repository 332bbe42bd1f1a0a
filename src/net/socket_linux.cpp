/*
 * Implements the socket layer on Linux with blocking descriptors, using poll to bound the waits of
 * sends and receives. listenTCP yields a listener, acceptConn draws connections from it, and
 * recvSome and sendAll move bytes over them. Failures come back as Error values, negative codes or
 * false. Another thread can end a blocked accept or receive through shutdownBoth, which leaves the
 * descriptor open for its owning Socket to close.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "base/format.h"
#include "net/socket.h"

namespace tv::net {

void Socket::close() {
  if (h_ != invalidSocket) {
    ::close(h_);
    // Without this reset the destructor would close the number again, perhaps after the system
    // gave it to another descriptor.
    h_ = invalidSocket;
  }
}

void initSockets() { std::signal(SIGPIPE, SIG_IGN); }

Result<Socket> listenTCP(const std::string& host, int port, int backlog) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return Error(sprintf("listen tcp %s:%d: bad address", host, port));
  }
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return Error(sprintf("socket: %s", std::strerror(errno)));
  const int one = 1;
  // Must precede bind: it lets a restarted server take the port while old connections linger in
  // TIME_WAIT.
  setsockopt(s.handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.handle(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.handle(), backlog) != 0) {
    return Error(sprintf("listen tcp %s:%d: %s", host, port, std::strerror(errno)));
  }
  return s;
}

Result<Socket> acceptConn(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return Socket(fd);
    }
    // Transient conditions: a connection that died in the queue, or descriptor exhaustion.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    // The pending connection stays queued, so retrying without a pause would spin until resources
    // come free.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      ::usleep(50 * 1000);
      continue;
    }
    // A listener ended by shutdownBoth leaves the loop here, since accept4 then fails with EINVAL.
    return Error(sprintf("accept: %s", std::strerror(errno)));
  }
}

namespace {

Result<TcpEndpoint> endpointOf(SocketHandle h, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? ::getpeername(h, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(h, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0) {
    return Error(std::string(peer ? "getpeername: " : "getsockname: ") + std::strerror(errno));
  }
  if (addr.sin_family != AF_INET || len < sizeof addr) return Error("not an IPv4 socket");
  TcpEndpoint e;
  // sin_addr is already in network order, so its bytes are copied unchanged; only the port is
  // swapped.
  std::memcpy(e.addr.data(), &addr.sin_addr, 4);
  e.port = ntohs(addr.sin_port);
  return e;
}

}  // namespace

Result<TcpEndpoint> localEndpoint(SocketHandle h) { return endpointOf(h, false); }
Result<TcpEndpoint> remoteEndpoint(SocketHandle h) { return endpointOf(h, true); }

long recvSome(const Socket& s, char* buf, std::size_t len, int timeoutMs) {
  pollfd p{s.handle(), POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kRecvError;
    if (r == 0) return kRecvTimeout;
    break;
  }
  for (;;) {
    const ssize_t n = ::recv(s.handle(), buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kRecvError;
    // Zero equals kRecvClosed: the peer has finished sending.
    return n;
  }
}

bool sendAll(const Socket& s, std::string_view data, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_DONTWAIT makes a full send buffer return EAGAIN instead of blocking past the deadline.
    const ssize_t n =
        ::send(s.handle(), data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // The peer's window is full: wait for room, but only as long as the whole send may take.
    int wait = -1;
    if (timeoutMs >= 0) {
      // Rounds up: 0.4 ms left waits 1 ms, where truncation would give 0 and fail early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd p{s.handle(), POLLOUT, 0};
    // A poll failure or socket error falls through to the next send, which reports it.
    if (::poll(&p, 1, wait) == 0) return false;
  }
  return true;
}

void shutdownBoth(SocketHandle h) { ::shutdown(h, SHUT_RDWR); }

}  // namespace tv::net
