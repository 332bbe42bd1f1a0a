#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/win_text.h"
#include "net/socket.h"

namespace tv::net {
namespace {

std::string socketError(const char* op) {
  return tv::sprintf("%s: %s", op, windowsErrorText(static_cast<DWORD>(WSAGetLastError())));
}

// Shutting down a listening socket does not end a blocking accept on Windows (it fails with
// "not connected" and the accept goes on waiting), nor does shutting down a connection always
// end a WSAPoll on it (Wine's does not). So our listeners are non-blocking and accept waits on
// two events, a connection is ready or the listener was shut down; the connections they accept
// carry a stop event that their waits look at.
struct SocketEvents {
  bool listener = false;
  WSAEVENT ready = WSA_INVALID_EVENT;  // listeners only
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~SocketEvents() {
    if (ready != WSA_INVALID_EVENT) WSACloseEvent(ready);
    if (stop) CloseHandle(stop);
  }
};

// The listeners made by listenTCP and the connections they accepted. A waiting call holds its
// own reference, so a close on another thread never pulls the events from under it.
std::mutex eventsMu;
std::map<SocketHandle, std::shared_ptr<SocketEvents>>& socketEvents() {
  static auto* m = new std::map<SocketHandle, std::shared_ptr<SocketEvents>>;
  return *m;
}

std::shared_ptr<SocketEvents> eventsOf(SocketHandle h) {
  std::lock_guard lock(eventsMu);
  const auto it = socketEvents().find(h);
  return it == socketEvents().end() ? nullptr : it->second;
}

// Waits until the socket is ready for what events asks (POLLRDNORM or POLLWRNORM), at most
// timeoutMs (negative: no limit). 1 ready (or failed: the next call tells), 0 timeout, -1 error
// or shut down. A socket with a stop event is polled in short slices, its stop looked at between.
int waitFor(SocketHandle s, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  constexpr int kSliceMs = 200;
  const auto stopper = eventsOf(s);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (stopper && WaitForSingleObject(stopper->stop, 0) == WAIT_OBJECT_0) return -1;
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    if (stopper && (wait < 0 || wait > kSliceMs)) wait = kSliceMs;
    WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
    const int r = WSAPoll(&p, 1, wait);
    if (r == SOCKET_ERROR) return -1;
    if (r > 0) return 1;
    if (!stopper || (timeoutMs >= 0 && Clock::now() >= deadline)) return 0;
  }
}

}  // namespace

void Socket::close() {
  if (h_ == invalidSocket) return;
  {
    std::lock_guard lock(eventsMu);
    socketEvents().erase(h_);
  }
  closesocket(static_cast<SOCKET>(h_));
  h_ = invalidSocket;
}

void initSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

Result<Socket> listenTCP(const std::string& host, int port, int backlog) {
  initSockets();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return Error(tv::sprintf("listen tcp %s:%d: bad address", host, port));
  }
  // Never inheritable: a child such as the proxy core must not keep the port after we end.
  Socket s(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED |
                                                                         WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s.valid()) return Error(socketError("socket"));
  // Exclusive: unlike SO_REUSEADDR on Windows, nobody else can bind the port while we hold it.
  const BOOL one = TRUE;
  if (setsockopt(static_cast<SOCKET>(s.handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    return Error(socketError("setsockopt"));
  }
  if (bind(static_cast<SOCKET>(s.handle()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(static_cast<SOCKET>(s.handle()), backlog) != 0) {
    return Error(tv::sprintf("listen tcp %s:%d: %s", host, port,
                         windowsErrorText(static_cast<DWORD>(WSAGetLastError()))));
  }
  auto events = std::make_shared<SocketEvents>();
  events->listener = true;
  events->ready = WSACreateEvent();
  if (events->ready == WSA_INVALID_EVENT || !events->stop ||
      WSAEventSelect(static_cast<SOCKET>(s.handle()), events->ready, FD_ACCEPT) != 0) {
    return Error(socketError("listen"));
  }
  std::lock_guard lock(eventsMu);
  socketEvents()[s.handle()] = std::move(events);
  return s;
}

Result<Socket> acceptConn(const Socket& listener) {
  constexpr DWORD kAcceptSliceMs = 250;
  const auto events = eventsOf(listener.handle());
  for (;;) {
    if (events && WaitForSingleObject(events->stop, 0) == WAIT_OBJECT_0) {
      return Error("accept: the listener was shut down");
    }
    Socket c(accept(static_cast<SOCKET>(listener.handle()), nullptr, nullptr));
    if (c.valid()) {
      const SOCKET h = static_cast<SOCKET>(c.handle());
      // An accepted socket takes over the listener's event selection; it keeps the
      // non-blocking mode, which lets sendAll stop at its time limit.
      if (events && WSAEventSelect(h, nullptr, 0) != 0) continue;
      SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
      const BOOL one = TRUE;
      setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      // Without a stop event of its own the connection is still served, its waits unsliced.
      if (auto own = events ? std::make_shared<SocketEvents>() : nullptr; own && own->stop) {
        std::lock_guard lock(eventsMu);
        socketEvents()[c.handle()] = std::move(own);
      }
      return c;
    }
    const int err = WSAGetLastError();
    // Transient conditions: a connection that died in the queue, or a shortage of resources.
    if (err == WSAECONNRESET || err == WSAEINTR) continue;
    if (err == WSAEMFILE || err == WSAENOBUFS) {
      Sleep(50);
      continue;
    }
    if (err != WSAEWOULDBLOCK || !events) {
      return Error(tv::sprintf("accept: %s", windowsErrorText(static_cast<DWORD>(err))));
    }
    // Wine now and then leaves a waiting connection unsignalled; waiting in slices, the next
    // accept finds it anyway.
    const HANDLE wait[] = {events->stop, events->ready};
    const DWORD r = WaitForMultipleObjects(2, wait, FALSE, kAcceptSliceMs);
    if (r == WAIT_OBJECT_0) return Error("accept: the listener was shut down");
    if (r == WAIT_TIMEOUT) continue;
    if (r != WAIT_OBJECT_0 + 1) return Error(tv::sprintf("accept: %s", windowsErrorText(GetLastError())));
    WSAResetEvent(events->ready);
  }
}

namespace {

Result<TcpEndpoint> endpointOf(SocketHandle h, bool peer) {
  sockaddr_in addr{};
  int len = sizeof addr;
  const SOCKET s = static_cast<SOCKET>(h);
  const int r = peer ? getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len)
                     : getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0) return Error(socketError(peer ? "getpeername" : "getsockname"));
  if (addr.sin_family != AF_INET || len < static_cast<int>(sizeof addr)) {
    return Error("not an IPv4 socket");
  }
  TcpEndpoint e;
  std::memcpy(e.addr.data(), &addr.sin_addr, 4);
  e.port = ntohs(addr.sin_port);
  return e;
}

}  // namespace

Result<TcpEndpoint> localEndpoint(SocketHandle h) { return endpointOf(h, false); }
Result<TcpEndpoint> remoteEndpoint(SocketHandle h) { return endpointOf(h, true); }

long recvSome(const Socket& s, char* buf, std::size_t len, int timeoutMs) {
  for (;;) {
    const int ready = waitFor(s.handle(), POLLRDNORM, timeoutMs);
    if (ready < 0) return kRecvError;
    if (ready == 0) return kRecvTimeout;
    const int n = recv(static_cast<SOCKET>(s.handle()), buf,
                       static_cast<int>(std::min<std::size_t>(len, 1 << 30)), 0);
    if (n >= 0) return n;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return kRecvError;
  }
}

bool sendAll(const Socket& s, std::string_view data, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - done, 1 << 20);
    const int n =
        send(static_cast<SOCKET>(s.handle()), data.data() + done, static_cast<int>(chunk), 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // The peer's window is full: wait for room, but only as long as the whole send may take.
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    if (waitFor(s.handle(), POLLWRNORM, wait) != 1) return false;
  }
  return true;
}

void shutdownBoth(SocketHandle h) {
  if (const auto events = eventsOf(h)) {
    SetEvent(events->stop);
    if (events->listener) return;
  }
  shutdown(static_cast<SOCKET>(h), SD_BOTH);
}

}  // namespace tv::net
