#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/tcp_fakes.h"

namespace tv::test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Binds a new socket to an ephemeral loopback port; returns the descriptor and sets port.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("test port");
    std::abort();
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

RefusedPort::RefusedPort() { fd_ = boundSocket(port_); }
RefusedPort::~RefusedPort() { ::close(fd_); }

UnansweredPort::UnansweredPort() {
  listener_ = boundSocket(port_);
  if (::listen(listener_, 0) != 0) std::abort();
  // Fill the accept queue: connect until an attempt stays pending.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in a = loopback(port_);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    const bool done = rc == 0 || (errno == EINPROGRESS && ::poll(&p, 1, 200) == 1);
    fillers_.push_back(fd);
    if (!done) return;  // this SYN was dropped: the queue is full
  }
  std::fputs("test port: the accept queue never filled\n", stderr);
  std::abort();
}

UnansweredPort::~UnansweredPort() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

}  // namespace tv::test
