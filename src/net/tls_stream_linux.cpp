// OpenSSL backend of the TLS stream. The socket is non-blocking; every SSL_* call on the
// connection is made under sslMu and never waits, and the waiting happens in poll without the
// lock, so the reader waiting for the server never holds up a writer and the reverse. Whole writes
// take turns: a write that must wait for room in the socket keeps its turn until its last byte is
// out, so two writers' records never mix.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "net/cancel_watch.h"
#include "net/socket.h"
#include "net/tls_stream.h"
#include "net/write_turns.h"
#include "net/tls_trust_linux.h"

namespace tv::net {

namespace {

using Clock = StreamClock;

Error ioTimeout() { return Error("i/o timeout"); }
Error closedError() { return Error("use of closed network connection"); }

// The OpenSSL error queue as text (and cleared), or the fallback.
std::string sslErrorText(const char* fallback) {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    const char* reason = ERR_reason_error_string(e);
    text += reason ? reason : buf;
  }
  return text.empty() ? fallback : text;
}

// Milliseconds until the deadline for poll: -1 for none, 0 when it has passed.
int pollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for the socket; false when the deadline passed or wake (when not -1) became readable.
bool waitFor(int fd, short events, Clock::time_point deadline, int wake = -1) {
  pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = poll(p, wake >= 0 ? 2 : 1, pollTimeout(deadline));
    if (n > 0) return !(p[1].revents & POLLIN);
    if (n == 0) {
      if (Clock::now() < deadline) continue;  // woke early: the deadline decides
      return false;
    }
    if (errno != EINTR) return true;  // let the next TLS call report the failure
  }
}

class OpenSslStream final : public ByteStream {
 public:
  OpenSslStream(int fd, SSL_CTX* ctx, SSL* ssl)
      : fd_(fd), kick_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), ctx_(ctx), ssl_(ssl),
        peer_(peerIPv4(fd)) {}
  ~OpenSslStream() override {
    close();
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
    if (kick_ >= 0) ::close(kick_);
  }

  Result<std::size_t> read(char* buf, std::size_t len) override {
    for (;;) {
      if (closed_) return closedError();
      std::size_t got = 0;
      int err = 0;
      {
        std::lock_guard lock(sslMu_);
        ERR_clear_error();
        const int rc = SSL_read_ex(ssl_, buf, len, &got);
        if (rc == 1) return got;
        err = SSL_get_error(ssl_, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
          if (closed_) return closedError();
          return readFailure(err);
        }
      }
      // A kick made at any time since the read above is still counted in the eventfd, so poll
      // returns at once for it; it is drained only then.
      const Clock::time_point deadline = readDeadline();
      pollfd p[2] = {{fd_, static_cast<short>(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0},
                     {kick_, POLLIN, 0}};
      const int n = poll(p, 2, pollTimeout(deadline));
      if (n == 0 && readDeadline() <= Clock::now()) return ioTimeout();
      if (n > 0 && (p[1].revents & POLLIN)) drainKick();
    }
  }

  Status write(std::string_view data, Clock::time_point deadline) override {
    WriteTurns::Turn turn(turns_);
    if (!turn.take(deadline)) return ioTimeout();
    if (data.empty()) return {};
    for (;;) {
      if (closed_) return closedError();
      std::size_t written = 0;
      int err = 0;
      bool pending = false;
      {
        std::lock_guard lock(sslMu_);
        ERR_clear_error();
        const int rc = SSL_write_ex(ssl_, data.data(), data.size(), &written);
        pending = SSL_has_pending(ssl_) == 1;
        err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
        if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
          if (closed_) return closedError();
          return Error("write: " + sslErrorText(std::strerror(errno ? errno : EPIPE)));
        }
      }
      // A write can take in bytes of the peer (a handshake message during a renegotiation); the
      // reader may be waiting on the socket for exactly those, so wake it to look.
      if (pending) kick();
      if (err == SSL_ERROR_NONE) return {};
      // Retried with the same buffer and length, as OpenSSL requires.
      const Clock::time_point wake =
          err == SSL_ERROR_WANT_READ ? std::min(deadline, Clock::now() + std::chrono::milliseconds(20))
                                     : deadline;
      if (!waitFor(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wake) && wake == deadline)
        return ioTimeout();
    }
  }

  void setReadDeadline(Clock::time_point deadline) override {
    const auto old = readDeadline_.exchange(deadline.time_since_epoch().count());
    // A waiting read must take up an earlier deadline at once; a later one it finds by itself
    // when its wait ends.
    if (deadline.time_since_epoch().count() < old) kick();
  }

  void close() override { closeGracefully(Clock::time_point::min()); }
  std::string peerAddress() const override { return peer_; }

  void closeGracefully(Clock::time_point deadline) override {
    if (closed_.exchange(true)) return;
    kick();  // the reader returns; from now on only this thread reads
    // A polite close_notify when no write is under way (it would cut into the write's records).
    if (WriteTurns::Turn turn(turns_); turn.take(Clock::time_point::min())) {
      std::lock_guard lock(sslMu_);
      SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    char scratch[16384];
    for (bool more = Clock::now() < deadline; more;) {
      int err = 0;
      {
        std::lock_guard lock(sslMu_);
        std::size_t got = 0;
        const int rc = SSL_read_ex(ssl_, scratch, sizeof scratch, &got);
        err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
        ERR_clear_error();
      }
      if (err == SSL_ERROR_WANT_READ) {
        more = waitFor(fd_, POLLIN, deadline);
      } else {
        more = err == SSL_ERROR_NONE;
      }
    }
    // Wakes every poll on the socket; the descriptor itself stays open until the destructor, so
    // that its number cannot be reused under a thread still on its way out.
    shutdown(fd_, SHUT_RDWR);
    kick();
  }

 private:
  Clock::time_point readDeadline() const {
    return Clock::time_point(Clock::duration(readDeadline_.load()));
  }
  void kick() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(kick_, &one, sizeof one);
  }
  void drainKick() {
    std::uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(kick_, &v, sizeof v);
  }
  Error readFailure(int err) {
    if (err == SSL_ERROR_ZERO_RETURN) return Error("EOF");
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return Error(errno == 0 ? "unexpected EOF" : std::string("read: ") + std::strerror(errno));
    }
    return Error("read: " + sslErrorText("TLS failure"));
  }

  const int fd_;
  const int kick_;  // wakes the reader: a new deadline, close, or bytes a writer took in
  SSL_CTX* const ctx_;
  SSL* const ssl_;
  std::mutex sslMu_;
  WriteTurns turns_;
  std::atomic<bool> closed_{false};
  std::atomic<Clock::rep> readDeadline_{Clock::time_point::max().time_since_epoch().count()};
  const std::string peer_;
};

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// A dial's cancellation: an eventfd that the token's cancel makes readable, so that every wait
// of the dial ends at once.
class DialCancel {
 public:
  explicit DialCancel(const std::optional<CancelToken>& token)
      : wake_{token ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1},
        watch_(token, [fd = wake_.fd] {
          const std::uint64_t one = 1;
          [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        }) {}
  int fd() const { return wake_.fd; }
  bool cancelled() const { return watch_.cancelled(); }

 private:
  FdGuard wake_;
  CancelWatch watch_;  // declared last: unregistered before the eventfd closes
};

Error canceledError(const std::string& where) { return Error(where + ": operation was canceled"); }

Result<int> connectTCP4(const std::string& host, const std::string& port,
                        Clock::time_point deadline, const DialCancel& cancel) {
  const std::string where = "dial tcp4 " + host + ":" + port;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0)
    return Error(where + ": lookup " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  std::string last = "no address";
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (cancel.cancelled()) return canceledError(where);
    FdGuard fd{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (fd.fd < 0) return Error(where + ": socket: " + std::strerror(errno));
    const int one = 1;
    setsockopt(fd.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd.fd, a->ai_addr, a->ai_addrlen) == 0) return fd.release();
    if (errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    if (!waitFor(fd.fd, POLLOUT, deadline, cancel.fd())) {
      return cancel.cancelled() ? canceledError(where) : Error(where + ": i/o timeout");
    }
    int soErr = 0;
    socklen_t sl = sizeof soErr;
    getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &soErr, &sl);
    if (soErr == 0) return fd.release();
    last = std::strerror(soErr);
  }
  return Error(where + ": connect: " + last);
}

}  // namespace

Result<std::unique_ptr<ByteStream>> dialTLSStream(const std::string& host, const std::string& port,
                                                  std::chrono::milliseconds timeout,
                                                  const std::optional<CancelToken>& cancelToken) {
  // OpenSSL writes with write(2): a server that has gone must be an error, not SIGPIPE.
  initSockets();
  const Clock::time_point deadline = Clock::now() + timeout;
  const DialCancel cancel(cancelToken);
  auto tcp = connectTCP4(host, port, deadline, cancel);
  if (!tcp) return tcp.error();
  FdGuard fd{*tcp};

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return Error("tls: " + sslErrorText("cannot create a context"));
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctxGuard(ctx, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set1_cert_store(ctx, sharedTrustStore(""));
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return Error("tls: " + sslErrorText("cannot create a connection"));
  std::unique_ptr<SSL, decltype(&SSL_free)> sslGuard(ssl, SSL_free);

  // The certificate must name the host: as an IP address entry for an address, else as a DNS
  // name, which is then also the server name sent (never an address: RFC 6066).
  in6_addr probe{};
  const bool literal = inet_pton(AF_INET, host.c_str(), &probe) == 1 ||
                       inet_pton(AF_INET6, host.c_str(), &probe) == 1;
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  SSL_set_fd(ssl, fd.fd);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    if (rc == 1) break;
    const int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!waitFor(fd.fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, cancel.fd())) {
        return Error(cancel.cancelled() ? "tls: handshake canceled" : "tls: handshake timed out");
      }
      continue;
    }
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return Error(std::string("tls: certificate not trusted: ") +
                   X509_verify_cert_error_string(verify));
    }
    return Error("tls: handshake failed: " + sslErrorText(err == SSL_ERROR_SYSCALL
                                                              ? "connection closed by the server"
                                                              : "TLS failure"));
  }
  return std::unique_ptr<ByteStream>(
      new OpenSslStream(fd.release(), ctxGuard.release(), sslGuard.release()));
}

}  // namespace tv::net
