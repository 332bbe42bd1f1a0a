/*
 * Tries one TCP connection on a non-blocking socket and waits with poll until the attempt ends or
 * the deadline passes.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "account/ping_connect.h"

namespace tv {

bool connectBy(const std::string& addr, std::chrono::steady_clock::time_point deadline) {
  sockaddr_storage storage{};
  if (addr.size() > sizeof storage) return false;
  std::memcpy(&storage, addr.data(), addr.size());
  const auto* sa = reinterpret_cast<const sockaddr*>(&storage);
  const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, sa, static_cast<socklen_t>(addr.size())) == 0;
  if (!ok && errno == EINPROGRESS) {
    for (;;) {
      // Rounded up, so 0.4 ms left still waits 1 ms. It is worked out anew each round, because a
      // signal can interrupt poll and the retry must not extend the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means that the attempt has ended; SO_ERROR tells whether it ended in a
        // connection.
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace tv
