// Schannel backend of the TLS stream. The socket is non-blocking and every wait happens in
// select, in slices, so a close or an earlier read deadline is seen within one slice. Schannel's
// context is touched only under ctxMu and never across a wait, so the reader waiting for the
// server never holds up a writer. Whole writes take turns: records are encrypted and sent within
// the turn, so two writers' records never mix and leave in the order of their sequence numbers.
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/win_text.h"
#include "net/cancel_watch.h"
#include "net/socket.h"
#include "net/tls_stream.h"
#include "net/tls_verify_windows.h"
#include "net/write_turns.h"

namespace tv::net {

namespace {

using Clock = StreamClock;
constexpr auto slice = std::chrono::milliseconds(50);

Error ioTimeout() { return Error("i/o timeout"); }
Error closedError() { return Error("use of closed network connection"); }
std::string secText(SECURITY_STATUS st) { return windowsErrorText(DWORD(st)); }

void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Waits at most one slice, and never past the deadline, for the socket to be ready (or failed):
// 1 when it is, 0 when not yet, -1 once the deadline has passed.
int waitSlice(SOCKET s, bool forWrite, Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return -1;
  const auto wait = std::min<Clock::duration>(slice, deadline - now);
  const auto us = std::chrono::ceil<std::chrono::microseconds>(wait).count();
  timeval tv{long(us / 1000000), long(us % 1000000)};
  fd_set set, err;
  FD_ZERO(&set);
  FD_ZERO(&err);
  FD_SET(s, &set);
  FD_SET(s, &err);
  return select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &err, &tv) > 0 ? 1 : 0;
}

struct SocketGuard {
  SOCKET s = INVALID_SOCKET;
  ~SocketGuard() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  SOCKET release() { return std::exchange(s, INVALID_SOCKET); }
};

// Sends all of data before the deadline or while not closed.
Status sendAll(SOCKET s, const char* data, std::size_t len, Clock::time_point deadline,
               const std::atomic<bool>* closed) {
  while (len > 0) {
    if (closed && *closed) return closedError();
    const int n = send(s, data, int(std::min<std::size_t>(len, 1 << 20)), 0);
    if (n > 0) {
      data += n;
      len -= std::size_t(n);
      continue;
    }
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return Error("write: " + windowsErrorText(DWORD(err)));
    if (waitSlice(s, true, deadline) < 0) return ioTimeout();
  }
  return {};
}

// The name lookup under the deadline: getaddrinfo takes no time limit, so it runs on a thread of
// its own that is left to finish alone when the deadline passes.
Result<std::vector<sockaddr_in>> lookup4(const std::string& host, const std::string& port,
                                         Clock::time_point deadline) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::vector<sockaddr_in> addrs;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    std::vector<sockaddr_in> addrs;
    for (const addrinfo* a = rc == 0 ? list : nullptr; a; a = a->ai_next) {
      addrs.push_back(*reinterpret_cast<const sockaddr_in*>(a->ai_addr));
    }
    if (list) freeaddrinfo(list);
    std::lock_guard lock(shared->mu);
    shared->rc = rc;
    shared->addrs = std::move(addrs);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) return ioTimeout();
  if (shared->rc != 0) return Error(windowsErrorText(DWORD(shared->rc)));
  if (shared->addrs.empty()) return Error("no address");
  return shared->addrs;
}

Error canceledError(const std::string& where) { return Error(where + ": operation was canceled"); }

// The waits of a dial are slices, so a cancel is seen within one.
Result<SOCKET> connectTCP4(const std::string& host, const std::string& port,
                           Clock::time_point deadline, const CancelWatch& cancel) {
  const std::string where = "dial tcp4 " + host + ":" + port;
  auto addrs = lookup4(host, port, deadline);
  if (!addrs) return Error(where + ": lookup " + host + ": " + addrs.error().message());
  std::string last = "no address";
  for (const sockaddr_in& a : *addrs) {
    if (cancel.cancelled()) return canceledError(where);
    SocketGuard s{WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
    if (s.s == INVALID_SOCKET) return Error(where + ": socket: " + windowsErrorText(WSAGetLastError()));
    u_long nonBlocking = 1;
    ioctlsocket(s.s, FIONBIO, &nonBlocking);
    const BOOL one = TRUE;
    setsockopt(s.s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (connect(s.s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return s.release();
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      last = windowsErrorText(WSAGetLastError());
      continue;
    }
    int ready;
    while ((ready = waitSlice(s.s, true, deadline)) == 0) {
      if (cancel.cancelled()) return canceledError(where);
    }
    if (ready < 0) return Error(where + ": i/o timeout");
    int soErr = 0;
    int sl = sizeof soErr;
    getsockopt(s.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &sl);
    if (soErr == 0) return s.release();
    last = windowsErrorText(DWORD(soErr));
  }
  return Error(where + ": connect: " + last);
}

// The output token of a context call, freed with the buffer SSPI allocated for it.
struct OutToken {
  SecBuffer buf{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc desc{SECBUFFER_VERSION, 1, &buf};
  ~OutToken() {
    if (buf.pvBuffer) FreeContextBuffer(buf.pvBuffer);
  }
};

constexpr ULONG contextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION;

// The client side of the connection: credentials and context, released together.
struct Schannel {
  CredHandle cred{};
  CtxtHandle ctx{};
  bool haveCred = false;
  bool haveCtx = false;
  ~Schannel() {
    if (haveCtx) DeleteSecurityContext(&ctx);
    if (haveCred) FreeCredentialsHandle(&cred);
  }
};

class SchannelStream final : public ByteStream {
 public:
  SchannelStream(SOCKET s, std::unique_ptr<Schannel> sc, std::string leftover,
                 const SecPkgContext_StreamSizes& sizes)
      : s_(s), sc_(std::move(sc)), encIn_(std::move(leftover)), sizes_(sizes), peer_(peerIPv4(static_cast<SocketHandle>(s))) {}
  ~SchannelStream() override {
    close();
    closesocket(s_);
  }

  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::lock_guard readLock(readMu_);
    for (;;) {
      if (closed_) return closedError();
      if (!plainIn_.empty()) {
        const std::size_t n = std::min(len, plainIn_.size());
        std::memcpy(buf, plainIn_.data(), n);
        plainIn_.erase(0, n);
        return n;
      }
      if (!encIn_.empty()) {
        auto st = decrypt();
        if (!st) return closed_ ? closedError() : st.error();
        if (*st) continue;  // a record was taken; it may have held no data
      }
      if (auto st = receiveMore(); !st) return st.error();
    }
  }

  Status write(std::string_view data, Clock::time_point deadline) override {
    WriteTurns::Turn turn(turns_);
    if (!turn.take(deadline)) return ioTimeout();
    while (!data.empty()) {
      if (closed_) return closedError();
      const std::size_t chunk = std::min<std::size_t>(data.size(), sizes_.cbMaximumMessage);
      std::string record(sizes_.cbHeader + chunk + sizes_.cbTrailer, '\0');
      std::memcpy(record.data() + sizes_.cbHeader, data.data(), chunk);
      SecBuffer bufs[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {ULONG(chunk), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + chunk},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
      SECURITY_STATUS st;
      {
        std::lock_guard lock(ctxMu_);
        st = EncryptMessage(&sc_->ctx, 0, &desc, 0);
      }
      if (st != SEC_E_OK) return Error("write: " + secText(st));
      const std::size_t total = bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer;
      if (Status sent = sendAll(s_, record.data(), total, deadline, &closed_); !sent) return sent;
      data.remove_prefix(chunk);
    }
    return {};
  }

  void setReadDeadline(Clock::time_point deadline) override {
    readDeadline_ = deadline.time_since_epoch().count();
  }

  void close() override { closeGracefully(Clock::time_point::min()); }
  std::string peerAddress() const override { return peer_; }

  void closeGracefully(Clock::time_point deadline) override {
    if (closed_.exchange(true)) return;
    // A polite close_notify when no write is under way (it would cut into the write's records).
    {
      WriteTurns::Turn turn(turns_);
      if (turn.take(Clock::time_point::min())) sendCloseNotify();
    }
    // The reader leaves within a slice now; from then on only this thread reads.
    std::lock_guard readLock(readMu_);
    while (Clock::now() < deadline) {
      plainIn_.clear();
      if (!encIn_.empty()) {
        auto st = decrypt();
        if (!st) break;
        if (*st) continue;
      }
      if (!receiveMore(deadline)) break;
    }
    shutdown(s_, SD_BOTH);  // the socket itself stays open until the destructor
  }

 private:
  Clock::time_point readDeadline() const {
    return Clock::time_point(Clock::duration(readDeadline_.load()));
  }

  // Reads what the socket has into encIn_, waiting until the read deadline (or the given one).
  Status receiveMore(Clock::time_point closing = Clock::time_point::min()) {
    char buf[16384];
    for (;;) {
      const bool draining = closing != Clock::time_point::min();
      if (closed_ && !draining) return closedError();
      const int n = recv(s_, buf, sizeof buf, 0);
      if (n > 0) {
        encIn_.append(buf, std::size_t(n));
        return {};
      }
      if (n == 0) return Error(encIn_.empty() ? "EOF" : "unexpected EOF");
      const int err = WSAGetLastError();
      if (err != WSAEWOULDBLOCK) {
        if (closed_ && !draining) return closedError();
        return Error("read: " + windowsErrorText(DWORD(err)));
      }
      if (waitSlice(s_, false, draining ? closing : readDeadline()) < 0) return ioTimeout();
    }
  }

  // Decrypts the first whole record of encIn_ into plainIn_: true when one was taken, false
  // when more bytes are needed.
  Result<bool> decrypt() {
    SecBuffer bufs[4] = {{ULONG(encIn_.size()), SECBUFFER_DATA, encIn_.data()},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS st;
    {
      std::lock_guard lock(ctxMu_);
      st = DecryptMessage(&sc_->ctx, &desc, 0, nullptr);
    }
    if (st == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (st == SEC_I_CONTEXT_EXPIRED) return Error("EOF");
    if (st != SEC_E_OK && st != SEC_I_RENEGOTIATE) return Error("read: " + secText(st));
    std::string extra;
    for (const SecBuffer& b : bufs) {
      if (b.BufferType == SECBUFFER_DATA) plainIn_.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA) extra.assign(encIn_.data() + encIn_.size() - b.cbBuffer, b.cbBuffer);
    }
    encIn_ = std::move(extra);
    // Handshake messages after the handshake (TLS 1.3 session tickets, key updates) go back to
    // the context; whatever it answers is sent in a write turn of its own.
    if (st == SEC_I_RENEGOTIATE) {
      if (Status again = continueHandshake(); !again) return again.error();
    }
    return true;
  }

  Status continueHandshake() {
    SecBuffer in[2] = {{ULONG(encIn_.size()), SECBUFFER_TOKEN, encIn_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    OutToken out;
    ULONG attrs = 0;
    SECURITY_STATUS st;
    {
      std::lock_guard lock(ctxMu_);
      st = InitializeSecurityContextW(&sc_->cred, &sc_->ctx, nullptr, contextFlags, 0, 0, &inDesc,
                                      0, nullptr, &out.desc, &attrs, nullptr);
    }
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) return Error("read: " + secText(st));
    encIn_ = in[1].BufferType == SECBUFFER_EXTRA
                 ? encIn_.substr(encIn_.size() - in[1].cbBuffer)
                 : std::string();
    if (out.buf.cbBuffer == 0) return {};
    WriteTurns::Turn turn(turns_);
    if (!turn.take(Clock::time_point::max())) return closedError();
    return sendAll(s_, static_cast<char*>(out.buf.pvBuffer), out.buf.cbBuffer,
                   Clock::now() + std::chrono::seconds(5), &closed_);
  }

  void sendCloseNotify() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer b{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc d{SECBUFFER_VERSION, 1, &b};
    OutToken out;
    ULONG attrs = 0;
    {
      std::lock_guard lock(ctxMu_);
      if (ApplyControlToken(&sc_->ctx, &d) != SEC_E_OK) return;
      if (FAILED(InitializeSecurityContextW(&sc_->cred, &sc_->ctx, nullptr, contextFlags, 0, 0,
                                            nullptr, 0, nullptr, &out.desc, &attrs, nullptr)))
        return;
    }
    if (out.buf.cbBuffer > 0) {
      (void)sendAll(s_, static_cast<char*>(out.buf.pvBuffer), out.buf.cbBuffer,
                    Clock::now() + std::chrono::milliseconds(200), nullptr);
    }
  }

  const SOCKET s_;
  const std::unique_ptr<Schannel> sc_;
  std::mutex ctxMu_;   // Schannel's context, for single calls only
  std::mutex readMu_;  // the reader's buffers: the reader, or the closing thread after it
  std::string encIn_;  // received, not yet decrypted
  std::string plainIn_;
  const SecPkgContext_StreamSizes sizes_;
  WriteTurns turns_;
  std::atomic<bool> closed_{false};
  std::atomic<Clock::rep> readDeadline_{Clock::time_point::max().time_since_epoch().count()};
  const std::string peer_;
};

// The handshake; leftover holds bytes the server sent after it.
Status handshake(SOCKET s, Schannel& sc, const std::string& host, Clock::time_point deadline,
                 const CancelWatch& cancel, std::string& leftover) {
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // The system's protocol versions (TLS 1.3 where it has it); anything below 1.2 is refused once
  // the handshake is done. Certificates are checked by verifyServer, against the system's roots.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  wchar_t unisp[] = UNISP_NAME_W;
  if (const SECURITY_STATUS st = AcquireCredentialsHandleW(nullptr, unisp, SECPKG_CRED_OUTBOUND,
                                                           nullptr, &cred, nullptr, nullptr,
                                                           &sc.cred, nullptr);
      st != SEC_E_OK) {
    return Error("tls: " + secText(st));
  }
  sc.haveCred = true;
  // The server name goes out for a DNS name only, never for an address (RFC 6066).
  std::wstring target = widen(host);
  wchar_t* targetName = isIPLiteral(host) ? nullptr : target.data();

  std::string in;
  bool first = true;
  for (;;) {
    SecBuffer inBufs[2] = {{ULONG(in.size()), SECBUFFER_TOKEN, in.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
    OutToken out;
    ULONG attrs = 0;
    const SECURITY_STATUS st = InitializeSecurityContextW(
        &sc.cred, first ? nullptr : &sc.ctx, targetName, contextFlags, 0, 0,
        first ? nullptr : &inDesc, 0, &sc.ctx, &out.desc, &attrs, nullptr);
    if (first && (st == SEC_I_CONTINUE_NEEDED || st == SEC_E_OK)) sc.haveCtx = true;
    first = false;
    if (st != SEC_E_INCOMPLETE_MESSAGE && st != SEC_I_CONTINUE_NEEDED && st != SEC_E_OK &&
        st != SEC_I_INCOMPLETE_CREDENTIALS) {
      return Error("tls: handshake failed: " + secText(st));
    }
    if (out.buf.cbBuffer > 0) {
      if (Status sent = sendAll(s, static_cast<char*>(out.buf.pvBuffer), out.buf.cbBuffer,
                                deadline, nullptr);
          !sent) {
        return Error("tls: handshake failed: " + sent.error().message());
      }
    }
    if (st != SEC_E_INCOMPLETE_MESSAGE) {
      in = inBufs[1].BufferType == SECBUFFER_EXTRA ? in.substr(in.size() - inBufs[1].cbBuffer)
                                                    : std::string();
    }
    if (st == SEC_E_OK) {
      leftover = std::move(in);
      return {};
    }
    if (st == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // no client certificate: go on without
    if (st == SEC_I_CONTINUE_NEEDED && !in.empty()) continue;
    // More of the server's handshake is needed.
    for (;;) {
      char buf[16384];
      const int n = recv(s, buf, sizeof buf, 0);
      if (n > 0) {
        in.append(buf, std::size_t(n));
        break;
      }
      if (n == 0) return Error("tls: handshake failed: connection closed by the server");
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        return Error("tls: handshake failed: " + windowsErrorText(WSAGetLastError()));
      }
      if (cancel.cancelled()) return Error("tls: handshake canceled");
      if (waitSlice(s, false, deadline) < 0) return Error("tls: handshake timed out");
    }
  }
}

}  // namespace

Result<std::unique_ptr<ByteStream>> dialTLSStream(const std::string& host, const std::string& port,
                                                  std::chrono::milliseconds timeout,
                                                  const std::optional<CancelToken>& cancelToken) {
  startWinsock();
  const Clock::time_point deadline = Clock::now() + timeout;
  const CancelWatch cancel(cancelToken, [] {});
  auto tcp = connectTCP4(host, port, deadline, cancel);
  if (!tcp) return tcp.error();
  SocketGuard s{*tcp};

  auto sc = std::make_unique<Schannel>();
  std::string leftover;
  if (Status st = handshake(s.s, *sc, host, deadline, cancel, leftover); !st) return st.error();
  if (Status st = verifyServer(sc->ctx, host); !st) return st.error();
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&sc->ctx, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
      (info.dwProtocol & (SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT))) {
    return Error("tls: handshake failed: the server offers no TLS 1.2 or later");
  }
  SecPkgContext_StreamSizes sizes{};
  if (const SECURITY_STATUS st = QueryContextAttributesW(&sc->ctx, SECPKG_ATTR_STREAM_SIZES, &sizes);
      st != SEC_E_OK) {
    return Error("tls: " + secText(st));
  }
  return std::unique_ptr<ByteStream>(
      new SchannelStream(s.release(), std::move(sc), std::move(leftover), sizes));
}

}  // namespace tv::net
