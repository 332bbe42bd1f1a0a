#pragma once
// The few TCP socket operations the local server needs. Every descriptor is opened
// close-on-exec, and a peer that closes a socket is an error value, never a signal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv::net {

#ifdef _WIN32
using SocketHandle = unsigned long long;
inline constexpr SocketHandle invalidSocket = ~0ULL;
#else
using SocketHandle = int;
inline constexpr SocketHandle invalidSocket = -1;
#endif

class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle h) : h_(h) {}
  Socket(Socket&& o) noexcept : h_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return h_ != invalidSocket; }
  SocketHandle handle() const { return h_; }
  SocketHandle release() {
    SocketHandle h = h_;
    h_ = invalidSocket;
    return h;
  }
  void close();

 private:
  SocketHandle h_ = invalidSocket;
};

// Process-wide socket set-up (Winsock start-up; SIGPIPE ignored on POSIX). Idempotent.
void initSockets();

Result<Socket> listenTCP(const std::string& host, int port, int backlog = 128);
// Blocks until a connection arrives; an error once the listener is shut down.
Result<Socket> acceptConn(const Socket& listener);
// An IPv4 endpoint: the address's four bytes in network order, the port in host order.
struct TcpEndpoint {
  std::array<std::uint8_t, 4> addr{};
  std::uint16_t port = 0;
};
// The socket's own IPv4 address and its peer's.
Result<TcpEndpoint> localEndpoint(SocketHandle h);
Result<TcpEndpoint> remoteEndpoint(SocketHandle h);
// "host:port" of the socket's local address; "" when it has none.
std::string localAddress(const Socket& s);
// The IPv4 address of a connected socket's peer, dotted; "" when it has none.
std::string peerIPv4(SocketHandle h);

enum : long { kRecvClosed = 0, kRecvError = -1, kRecvTimeout = -2 };
// Receives up to len bytes, waiting at most timeoutMs (negative: no limit).
long recvSome(const Socket& s, char* buf, std::size_t len, int timeoutMs);
// Sends all of data within timeoutMs in total (negative: no limit); false on error or timeout.
bool sendAll(const Socket& s, std::string_view data, int timeoutMs = -1);
// Ends both directions so that a thread blocked on the socket wakes up.
void shutdownBoth(SocketHandle h);

}  // namespace tv::net
