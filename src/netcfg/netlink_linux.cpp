/*
 * Sends rtnetlink requests and reads the kernel's answers. A caller builds a Request from a family
 * header, appends attributes and passes it to call() or dump(). Both set their flag and go through
 * exchange(), which numbers the request, sends it on a fresh socket and reads datagrams until
 * takeReplies() reports an end. A dump callback can look up a reply's attributes through Attrs.
 * The sequence counter is the one piece of state that exchanges share.
 */
#include "netcfg/netlink_linux.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace tv::netlink {
namespace {

Error sysError(int err) { return Error(std::system_category().message(err)); }

// Owns the descriptor, so every return from exchange() closes it; copying is off because two
// owners would close it twice.
class Socket {
 public:
  Socket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::uint32_t nextSeq() {
  // Atomic, so that exchanges on different threads don't draw the same number.
  static std::atomic<std::uint32_t> seq{1};
  return seq++;
}

// Sends the request and hands each reply message to fn until the acknowledgement (or the end of
// a dump); fn returns nothing, the kernel's error ends the exchange.
Status exchange(Request& req, const std::function<void(const nlmsghdr&)>& fn) {
  Socket s;
  if (s.fd() < 0) return sysError(errno);
  nlmsghdr* h = req.header();
  h->nlmsg_seq = nextSeq();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(s.fd(), h, h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return sysError(errno);
  std::vector<std::uint8_t> buf(64 * 1024);
  while (true) {
    const ssize_t n = recv(s.fd(), buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError(errno);
    }
    if (auto end = takeReplies(buf.data(), std::size_t(n), h->nlmsg_seq, fn)) return *end;
  }
}

}  // namespace

std::optional<Status> takeReplies(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                                  const std::function<void(const nlmsghdr&)>& fn) {
  // NLMSG_OK and NLMSG_NEXT count down a signed length, hence the clamp before narrowing.
  int left = int(std::min<std::size_t>(size, INT_MAX));
  for (auto* m = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
    if (m->nlmsg_seq != seq) continue;
    if (m->nlmsg_type == NLMSG_DONE) return Status{};
    if (m->nlmsg_type == NLMSG_ERROR) {
      if (m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Error("a short netlink error answer");
      nlmsgerr e;
      std::memcpy(&e, NLMSG_DATA(m), sizeof e);
      // An error number is below 4096; anything else is no number to negate.
      if (e.error != 0) return sysError(-std::max(e.error, -4095));
      return Status{};
    }
    fn(*m);
  }
  return std::nullopt;
}

Request::Request(std::uint16_t type, std::uint16_t flags, const void* header, std::size_t headerLen)
    : buf_(NLMSG_SPACE(headerLen)) {
  nlmsghdr* h = this->header();
  h->nlmsg_len = std::uint32_t(NLMSG_LENGTH(headerLen));
  h->nlmsg_type = type;
  h->nlmsg_flags = std::uint16_t(NLM_F_REQUEST | flags);
  std::memcpy(NLMSG_DATA(h), header, headerLen);
}

// Appends at the aligned end and counts the padding, which resize zeroes, into nlmsg_len: at
// length 28, a four-byte value goes in at 28 and takes 8 bytes, making 36. Growing may move the
// buffer, so pointers from earlier header() calls go stale.
void Request::addAttr(std::uint16_t type, const void* data, std::size_t len) {
  const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
  buf_.resize(at + RTA_SPACE(len));
  auto* a = reinterpret_cast<rtattr*>(buf_.data() + at);
  a->rta_type = type;
  a->rta_len = std::uint16_t(RTA_LENGTH(len));
  std::memcpy(RTA_DATA(a), data, len);
  header()->nlmsg_len = std::uint32_t(at + RTA_SPACE(len));
}

Status call(Request& req) {
  // Without this flag a request that succeeds gets no answer, and exchange() would wait in recv.
  req.header()->nlmsg_flags |= NLM_F_ACK;
  return exchange(req, [](const nlmsghdr&) {});
}

Status dump(Request& req, const std::function<void(const nlmsghdr&)>& fn) {
  req.header()->nlmsg_flags |= NLM_F_DUMP;
  return exchange(req, fn);
}

// Keeps pointers into msg, not copies, so they last only as long as its buffer; during a dump,
// exchange() reuses that buffer for the next datagram.
Attrs::Attrs(const nlmsghdr& msg, std::size_t headerLen) {
  const std::size_t start = NLMSG_LENGTH(headerLen);
  if (msg.nlmsg_len < start) return;
  int len = int(msg.nlmsg_len - NLMSG_ALIGN(start));
  for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const std::uint8_t*>(&msg) +
                                                 NLMSG_ALIGN(start));
       RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    // The nested flag is the type's top bit; with it cleared, 0x8009 lands in slot 9 instead of
    // growing the table to 32778 entries.
    const std::uint16_t t = a->rta_type & ~NLA_F_NESTED;
    if (t >= byType.size()) byType.resize(t + 1u, nullptr);
    byType[t] = a;
  }
}

std::uint32_t Attrs::u32(std::uint16_t type, std::uint32_t absent) const {
  const rtattr* a = get(type);
  if (!a || RTA_PAYLOAD(a) < sizeof(std::uint32_t)) return absent;
  std::uint32_t v;
  std::memcpy(&v, RTA_DATA(a), sizeof v);
  return v;
}

IPAddr Attrs::addr(std::uint16_t type, int family) const { return addrOf(get(type), family); }

// The payload must have exactly the family's length; any other gives the invalid address.
IPAddr addrOf(const rtattr* a, int family) {
  if (!a) return {};
  const auto* p = static_cast<const std::uint8_t*>(RTA_DATA(a));
  if (family == AF_INET && RTA_PAYLOAD(a) == 4) return IPAddr::v4({p[0], p[1], p[2], p[3]});
  if (family == AF_INET6 && RTA_PAYLOAD(a) == 16) {
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), p, 16);
    return IPAddr::v6(b);
  }
  return {};
}

}  // namespace tv::netlink
