#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/fd_linux.h"
#include "net/peer_owner_linux.h"

namespace tv::net {
namespace {

// The kernel answers a lookup before the request's send returns; the limit only guards against
// waiting for ever on something unforeseen.
constexpr int kReplyTimeoutMs = 1000;

Error sysError(const char* op, int err) {
  return Error(std::string("sock_diag ") + op + ": " + std::system_category().message(err));
}

// The IPv4 address of a diagnostics address field: its first word for an IPv4 socket, the last
// of an IPv4-mapped address for a dual-stack IPv6 socket (which the same lookup finds).
bool v4Of(const __be32 (&words)[4], std::uint8_t family, std::array<std::uint8_t, 4>& out) {
  __be32 w;
  if (family == AF_INET) {
    w = words[0];
  } else if (family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff)) {
    w = words[3];
  } else {
    return false;
  }
  std::memcpy(out.data(), &w, 4);
  return true;
}

// The owner in a reply, after making sure that the reply is about the socket asked for and that
// the socket still has an owner to speak of.
Result<PeerOwner> ownerOf(const inet_diag_msg& d, const TcpEndpoint& from, const TcpEndpoint& to) {
  std::array<std::uint8_t, 4> src{}, dst{};
  if (!v4Of(d.id.idiag_src, d.idiag_family, src) || !v4Of(d.id.idiag_dst, d.idiag_family, dst) ||
      src != from.addr || dst != to.addr || ntohs(d.id.idiag_sport) != from.port ||
      ntohs(d.id.idiag_dport) != to.port || d.idiag_state == TCP_LISTEN) {
    return Error("sock_diag: the kernel answered about another socket");
  }
  // A socket that its program has closed (or one in TIME_WAIT) has no inode, and the kernel
  // reports uid 0 for what is left of it: nobody can be said to own it any more.
  if (d.idiag_inode == 0) return Error("sock_diag: the socket is already closed");
  PeerOwner owner;
  // The user the program acts as: the one it was started by, with or without a file capability.
  owner.own = d.idiag_uid == ::geteuid();
  owner.who = "uid " + std::to_string(d.idiag_uid);
  return owner;
}

std::uint32_t nextSeq() {
  static std::atomic<std::uint32_t> seq{1};
  return seq++;
}

}  // namespace

Result<PeerOwner> tcpSocketOwner(const TcpEndpoint& from, const TcpEndpoint& to) {
  Fd s(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (s.get() < 0) return sysError("socket", errno);

  // One socket by its exact addresses, not a dump of them all.
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.h.nlmsg_seq = nextSeq();
  req.r.sdiag_family = AF_INET;
  req.r.sdiag_protocol = IPPROTO_TCP;
  req.r.idiag_states = ~0u;
  std::memcpy(&req.r.id.idiag_src[0], from.addr.data(), 4);
  std::memcpy(&req.r.id.idiag_dst[0], to.addr.data(), 4);
  req.r.id.idiag_sport = htons(from.port);
  req.r.id.idiag_dport = htons(to.port);
  req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  while (::sendto(s.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) < 0) {
    if (errno != EINTR) return sysError("send", errno);
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{s.get(), POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return sysError("poll", errno);
    if (ready == 0) return Error("sock_diag: no answer from the kernel");

    sockaddr_nl sender{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(s.get(), &msg, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return sysError("receive", errno);
    if (msg.msg_flags & MSG_TRUNC) return Error("sock_diag: the answer was cut short");
    if (sender.nl_pid != 0) continue;  // only the kernel speaks for the kernel

    if (auto answer = takeDiagAnswer(reinterpret_cast<const std::uint8_t*>(buf), std::size_t(n),
                                     req.h.nlmsg_seq, from, to)) {
      return *answer;
    }
  }
}

std::optional<Result<PeerOwner>> takeDiagAnswer(const std::uint8_t* data, std::size_t size,
                                                std::uint32_t seq, const TcpEndpoint& from,
                                                const TcpEndpoint& to) {
  int len = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  for (auto* m = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(m, len); m = NLMSG_NEXT(m, len)) {
    if (m->nlmsg_seq != seq) continue;
    if (m->nlmsg_type == NLMSG_DONE) return Error("sock_diag: no such socket");
    if (m->nlmsg_type == NLMSG_ERROR) {
      if (m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
        return Error("sock_diag: a short error answer");
      }
      nlmsgerr e;
      std::memcpy(&e, NLMSG_DATA(m), sizeof e);
      if (e.error == 0) continue;  // an acknowledgement
      // An error number is below 4096; anything else is no number to negate.
      return sysError("lookup", -std::max(e.error, -4095));
    }
    if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (m->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return Error("sock_diag: a short answer");
    }
    inet_diag_msg d;
    std::memcpy(&d, NLMSG_DATA(m), sizeof d);
    return ownerOf(d, from, to);
  }
  return std::nullopt;
}

}  // namespace tv::net
