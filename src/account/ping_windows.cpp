/*
 * Tries one TCP connection on a non-blocking Winsock socket and waits with select until the
 * attempt ends or the deadline passes.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "account/ping_connect.h"
#include "net/socket.h"

namespace tv {

bool connectBy(const std::string& addr, std::chrono::steady_clock::time_point deadline) {
  net::initSockets();
  sockaddr_storage storage{};
  if (addr.size() > sizeof storage) return false;
  std::memcpy(&storage, addr.data(), addr.size());
  const auto* sa = reinterpret_cast<const sockaddr*>(&storage);
  const SOCKET s = WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  bool ok = false;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
    ok = connect(s, sa, static_cast<int>(addr.size())) == 0;
    if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // select rather than WSAPoll: older Windows 10 releases never report a refused
      // connection through WSAPoll, so the probe would wait for its whole deadline.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      // Winsock reports a failed connect in the except set, not the write set, so without this a
      // refusal would wait out the whole limit.
      FD_SET(s, &failed);
      // Splits milliseconds into seconds and microseconds: 1500 left gives 1 s and 500000 µs.
      timeval limit{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
      // A deadline already passed skips select, so it never gets a negative limit. Winsock ignores
      // the first argument, hence 0.
      if (left > 0 && select(0, nullptr, &writable, &failed, &limit) == 1 &&
          FD_ISSET(s, &writable)) {
        int err = 0;
        int len = sizeof err;
        ok = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
             err == 0;
      }
    }
  }
  closesocket(s);
  return ok;
}

}  // namespace tv
