#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Binds a new socket to an ephemeral loopback port; returns it and sets port.
net::Socket boundSocket(int& port) {
  net::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = s.handle();
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("test port");
    std::abort();
  }
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace

RefusedPort::RefusedPort() { bound_ = boundSocket(port_); }

UnansweredPort::UnansweredPort() {
  listener_ = boundSocket(port_);
  if (::listen(listener_.handle(), 0) != 0) std::abort();
  // Fill the accept queue. For a listener, TCP_INFO reports the queue's length (tcpi_unacked)
  // and its limit (tcpi_sacked); the queue is full once the length exceeds the limit.
  const auto full = [this] {
    tcp_info info{};
    socklen_t len = sizeof info;
    return getsockopt(listener_.handle(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_unacked > info.tcpi_sacked;
  };
  for (int i = 0; i < 8; ++i) {
    net::Socket filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in a = loopback(port_);
    (void)::connect(filler.handle(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    fillers_.push_back(std::move(filler));
    for (int wait = 0; wait < 400; ++wait) {  // up to 2 s for the handshake to land
      if (full()) return;
      ::usleep(5000);
    }
  }
  std::fputs("test port: the accept queue never filled\n", stderr);
  std::abort();
}

}  // namespace tv::test
