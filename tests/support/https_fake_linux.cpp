/*
 * Runs small HTTP and HTTPS servers on loopback and makes the certificates they present. TestCA
 * creates a self-signed root and signs a leaf for each HTTPS server. HttpsFake loads the leaf into
 * OpenSSL and starts an acceptor thread, which starts one thread per connection. A connection
 * thread reads a request, logs it and picks the handler under the mutex, runs the handler without
 * it and writes the reply. stop() sets a flag under the same mutex, wakes the waiting threads and
 * joins them, so no thread outlives the server object.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "net/http_server.h"
#include "net/http_text.h"
#include "support/https_fake.h"

namespace tv::test {
namespace {

// Ends the process after printing OpenSSL's error queue, so callers go on without handling a
// failure themselves.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test fake: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// The free function is part of the type, so the pointers carry no extra state. It has to return
// void: BIO_free_all fits, BIO_free returns an int and would not.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) die("EC key generation");
  return key;
}

// "hash" and "keyid" values are computed from the certificates in the context: the subject's
// public key must be set already, and the issuer must carry its key identifier. X509_add_ext
// stores a copy, so ext is freed here.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) die("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result has no issuer, extensions or signature yet. Callers add the first two and sign last,
// because the signature covers everything before it.
CertPtr newCert(EVP_PKEY* key, const char* commonName) {
  CertPtr cert(X509_new());
  // Versions count from 0, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits in 16 bytes of DER; otherwise a zero byte would be put
  // in front. 0xF3 becomes 0x73, for example.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until two days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

// The data pointer belongs to the BIO, so the string is copied out before the BIO is freed.
std::string pemOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// No cipher is given, so the key is written unencrypted and can be read back without a passphrase.
std::string pemOf(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Signs the certificate so that both integers of the ECDSA signature take exactly 32 bytes in
// DER. Wine's certificate check (the Windows build's tests) now and then rejects a certificate
// whose signature has a shorter or padded r or s ("error 12157", a secure channel error, for
// every connection to that server): the Wine end-to-end test failed 3 runs in 60 that way, and
// none in 60 with signatures made like this.
void sign(X509* cert, EVP_PKEY* key) {
  // ECDSA uses a fresh random value for each signature, so signing again gives other integers.
  // About one attempt in four passes the test below, so running out of 256 is practically
  // impossible.
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (X509_sign(cert, key, EVP_sha256()) == 0) die("signing a certificate");
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, cert);
    // d2i_ECDSA_SIG moves the pointer it is given, hence a copy and not sig->data itself.
    const unsigned char* der = sig->data;
    ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &der, sig->length);
    if (!ecdsa) die("reading a signature");
    const BIGNUM* r = ECDSA_SIG_get0_r(ecdsa);
    const BIGNUM* s = ECDSA_SIG_get0_s(ecdsa);
    // 249 to 255 bits means 32 bytes with the top bit clear. 248 bits or fewer could take a
    // shorter encoding, and 256 bits would need a padding byte in front. r and s belong to ecdsa,
    // so they are measured before it is freed.
    const bool even = BN_num_bits(r) > 248 && BN_num_bits(r) < 256 && BN_num_bits(s) > 248 &&
                      BN_num_bits(s) < 256;
    ECDSA_SIG_free(ecdsa);
    if (even) return;
  }
  die("no evenly sized signature");
}

bool isIPAddress(const std::string& s) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, s.c_str(), &a4) == 1 || inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

}  // namespace

struct TestCA::Keys {
  KeyPtr key;
  CertPtr cert;
};

TestCA::TestCA() : keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  keys_->cert = newCert(keys_->key.get(), "Tarvelin Test CA");
  X509* c = keys_->cert.get();
  // Issuer and subject are the same name and the key signs its own certificate, which makes this a
  // root.
  X509_set_issuer_name(c, X509_get_subject_name(c));
  addExt(c, c, NID_basic_constraints, "critical,CA:TRUE");
  addExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(c, c, NID_subject_key_identifier, "hash");
  sign(c, keys_->key.get());
  certPem_ = pemOf(c);
}

// Defined here because Keys is an incomplete type in the header and unique_ptr needs the full one
// to delete it.
TestCA::~TestCA() = default;

// Makes a new key for each call and signs with the CA's key. The first name also becomes the
// common name, "test" when there are none.
TestCA::Leaf TestCA::issue(const std::vector<std::string>& names) const {
  KeyPtr key = newKey();
  CertPtr cert = newCert(key.get(), names.empty() ? "test" : names.front().c_str());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    // An address is also named as a DNS entry: Wine's certificate check (the Windows build's
    // tests) compares DNS entries only, while OpenSSL matches an address against IP entries only.
    san += isIPAddress(n) ? "IP:" + n + ",DNS:" + n : "DNS:" + n;
  }
  addExt(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  addExt(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  // "always" makes this fail, and so end the process, if the CA had no subject key identifier; the
  // TestCA constructor adds one.
  addExt(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) addExt(cert.get(), keys_->cert.get(), NID_subject_alt_name, san);
  sign(cert.get(), keys_->key.get());
  return {pemOf(cert.get()), pemOf(key.get())};
}

// The comparison is exact and works because readRequest() stored the names in lower case. For a
// repeated header the first one counts.
std::optional<std::string> FakeRequest::header(std::string_view lowerName) const {
  for (const auto& [k, v] : headers) {
    if (k == lowerName) return v;
  }
  return std::nullopt;
}

FakeReply FakeReply::json(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::hang() {
  FakeReply r;
  r.never = true;
  return r;
}

// State shared by the public object, the acceptor and the connection threads. The members above mu
// are set before the acceptor starts and are read without a lock afterwards; those below are
// guarded by mu, except that stop() joins `serving` without it once the acceptor has ended.
struct HttpsFake::Impl {
  FakeOptions options;
  SSL_CTX* ctx = nullptr;  // null for plain HTTP
  int listener = -1;
  int port = 0;
  int wakePipe[2] = {-1, -1};
  std::thread acceptor;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  // Descriptors of the live connections, so that stop() can shut them down.
  std::set<int> open;
  // Joined at the stop, not detached: a thread holds OpenSSL's per-thread state until it has
  // really ended, and a test process that ends before that leaves the state behind.
  std::vector<std::thread> serving;
  int accepted = 0;
  std::map<std::string, FakeHandler, std::less<>> routes;
  FakeHandler fallback;
  std::vector<FakeRequest> log;

  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }

  void start();
  void acceptLoop();
  void serve(int fd);
  void stop();
};

namespace {

// One connection, over TLS or plain TCP.
class Conn {
 public:
  // Without a context ssl_ stays null, and the other methods then work on the bare socket.
  Conn(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (!ctx) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd);
  }
  // Conn owns the descriptor. SSL_set_fd does not hand it to OpenSSL for closing, so it is closed
  // here, once, in both modes.
  ~Conn() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }
  bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
  long read(char* buf, int n) {
    return ssl_ ? SSL_read(ssl_, buf, n) : ::recv(fd_, buf, static_cast<std::size_t>(n), 0);
  }
  // send() may take only part of the data, so what was sent is dropped from the front and the rest
  // tried again.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                          : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// Reads one request; false when the connection ended or the request was malformed.
bool readRequest(Conn& c, std::string& pending, FakeRequest& req) {
  char buf[16384];
  std::size_t end;
  // `pending` lives as long as the connection: one read may bring the end of this request and the
  // start of the next, and the surplus waits there for the next call.
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    const long n = c.read(buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
  const std::string head = pending.substr(0, end);
  pending.erase(0, end + 4);
  std::size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  // For "GET /a?x=1 HTTP/1.1" s1 is 3 and s2 is 10, which gives method "GET", target "/a?x=1" and
  // path "/a".
  const auto s1 = first.find(' ');
  const auto s2 = first.find(' ', s1 + 1);
  if (s1 == std::string::npos || s2 == std::string::npos) return false;
  req = FakeRequest{};
  req.method = first.substr(0, s1);
  req.target = first.substr(s1 + 1, s2 - s1 - 1);
  req.path = req.target.substr(0, req.target.find('?'));
  std::size_t contentLength = 0;
  // lineEnd is the line break before the header being read. The last header has none after it,
  // because head stops before the blank line, so it runs to the end of the string and ends the
  // loop.
  while (lineEnd != std::string::npos) {
    const std::size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(
        lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    lineEnd = next;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    req.headers.emplace_back(asciiLower(line.substr(0, colon)), std::string(net::trimOWS(line.substr(colon + 1))));
    if (req.headers.back().first == "content-length") {
      // The body length comes from this header alone; without it, or with text that is no number,
      // the body is empty.
      contentLength = std::strtoul(req.headers.back().second.c_str(), nullptr, 10);
    }
  }
  while (pending.size() < contentLength) {
    const long n = c.read(buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
  // Exactly the announced bytes are taken; what follows belongs to the next request.
  req.body = pending.substr(0, contentLength);
  pending.erase(0, contentLength);
  return true;
}

// Gives "" when the peer can no longer be asked, for instance because it has already hung up.
std::string peerAddress(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  const auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  const void* raw = addr.ss_family == AF_INET ? static_cast<const void*>(&v4->sin_addr)
                                              : static_cast<const void*>(&v6->sin6_addr);
  return inet_ntop(addr.ss_family, raw, text, sizeof text) ? text : std::string();
}

// Content-Length gives the size of the whole body also for HEAD, where none is sent, and when
// serve() cuts the reply afterwards.
std::string serialize(const FakeRequest& req, const FakeReply& r) {
  std::string out =
      "HTTP/1.1 " + std::to_string(r.status) + " " + net::statusText(r.status) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
  if (req.method != "HEAD") out += r.body;
  return out;
}

}  // namespace

void HttpsFake::Impl::start() {
  // Applies to the whole process. It is needed for TLS, since SSL_write has no counterpart to the
  // MSG_NOSIGNAL of plain sends.
  std::signal(SIGPIPE,
              SIG_IGN);  // a client that hangs up must not end the test (as in the program)
  sockaddr_storage addr{};
  socklen_t len;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
  const auto port16 = htons(static_cast<uint16_t>(options.port));
  // The host is tried as IPv4 first, then as IPv6. Names such as "localhost" are not resolved and
  // end the process.
  if (inet_pton(AF_INET, options.host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = port16;
    len = sizeof *a4;
  } else if (inet_pton(AF_INET6, options.host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = port16;
    len = sizeof *a6;
  } else {
    die("the listening address is not an IP address");
  }
  listener = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wakePipe, O_CLOEXEC) != 0) {
    die("listening on loopback");
  }
  // getsockname() has replaced addr with the bound address, so a requested port 0 reads back as
  // the port the system chose.
  port = ntohs(addr.ss_family == AF_INET ? a4->sin_port : a6->sin6_port);
  // The socket already listens, so a client that connects right after construction is queued even
  // if this thread has not run yet.
  acceptor = std::thread([this] { acceptLoop(); });
}

void HttpsFake::Impl::acceptLoop() {
  for (;;) {
    // Waits without a time limit for a connection or for the byte that stop() writes into the
    // pipe. The pipe is looked at first, so a stop wins over a waiting connection.
    pollfd fds[2] = {{listener, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // stop() sets the flag and walks `open` under this same lock. A connection accepted meanwhile
    // is therefore either in `open` and shut down there, or it is closed here; none slips through
    // and blocks the join.
    std::lock_guard lock(mu);
    if (stopping) {
      ::close(fd);
      return;
    }
    ++accepted;
    open.insert(fd);
    serving.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsFake::Impl::serve(int fd) {
  Conn conn(fd, ctx);
  std::string pending;
  FakeRequest req;
  const std::string peer = peerAddress(fd);
  bool alive = conn.handshake();
  while (alive && readRequest(conn, pending, req)) {
    req.peer = peer;
    // The handler is copied under the lock and called without it, so a slow one does not hold up
    // other connections and may itself call on() or requests(). Its own request is already in the
    // log by then.
    FakeHandler handler;
    {
      std::lock_guard lock(mu);
      log.push_back(req);
      const auto it = routes.find(req.path);
      handler = it != routes.end() ? it->second : fallback;
    }
    const FakeReply reply = handler ? handler(req) : FakeReply::text(404, "not found");
    {
      std::unique_lock lock(mu);
      // Both waits release the mutex while they sleep and end early when stop() sets the flag; the
      // reply is then dropped.
      if (reply.never) {
        cv.wait(lock, [&] { return stopping; });
      } else if (reply.delay.count() > 0) {
        cv.wait_for(lock, reply.delay, [&] { return stopping; });
      }
      if (stopping) break;
    }
    // A cut shortens only the body: with 80 bytes of headers, a body of 100 and cutAfter 30, 180 -
    // 100 + 30 = 110 bytes go out, while Content-Length still says 100.
    std::string out = serialize(req, reply);
    if (reply.cutAfter)
      out.resize(out.size() - reply.body.size() + std::min(*reply.cutAfter, reply.body.size()));
    const auto connection = req.header("connection");
    // The connection is kept for another request unless the write failed, the reply was cut or the
    // client sent "Connection: close".
    alive = conn.write(out) && !reply.cutAfter && !(connection && asciiLower(*connection) == "close");
  }
  std::lock_guard lock(mu);
  // Erased before conn's destructor closes the descriptor. The other way round, the system could
  // hand out the number again and stop() would shut down a stranger's socket.
  open.erase(fd);
}

void HttpsFake::Impl::stop() {
  {
    std::lock_guard lock(mu);
    // Makes a second call return at once, as when a test calls stop() and the destructor follows.
    if (stopping) return;
    stopping = true;
    // shutdown() wakes a thread blocked in a read but leaves the descriptor open; closing it stays
    // with the Conn that owns it.
    for (int fd : open) ::shutdown(fd, SHUT_RDWR);
    cv.notify_all();
  }
  // The acceptor sleeps in poll(), which the condition variable does not reach. The mutex is
  // released by now, because the threads being joined need it to finish.
  const char byte = 1;
  (void)!::write(wakePipe[1], &byte, 1);
  if (acceptor.joinable()) acceptor.join();
  ::close(listener);
  ::close(wakePipe[0]);
  ::close(wakePipe[1]);
  // No thread is added once the acceptor has ended.
  for (auto& t : serving) t.join();
}

HttpsFake::HttpsFake(const TestCA& ca, FakeOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  const TestCA::Leaf leaf = ca.issue(impl_->options.certNames);
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  // BIO_new_mem_buf reads the caller's memory without copying it, so leaf has to live until the
  // PEM is parsed. The context then takes references of its own to certificate and key.
  BioPtr certBio(BIO_new_mem_buf(leaf.certPem.data(), static_cast<int>(leaf.certPem.size())));
  BioPtr keyBio(BIO_new_mem_buf(leaf.keyPem.data(), static_cast<int>(leaf.keyPem.size())));
  CertPtr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!impl_->ctx || !cert || !key || SSL_CTX_use_certificate(impl_->ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->ctx, key.get()) != 1) {
    die("server certificate");
  }
  impl_->start();
}

// ctx stays null, which is what selects plain sockets in Conn and "http" in url().
HttpsFake::HttpsFake(PlainHttp, FakeOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->start();
}

HttpsFake::~HttpsFake() { stop(); }

void HttpsFake::stop() { impl_->stop(); }

int HttpsFake::port() const { return impl_->port; }

std::string HttpsFake::url(std::string_view path) const {
  const std::string& host = impl_->options.host;
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(impl_->ctx ? "https" : "http") + "://" + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(impl_->port) + std::string(path);
}

// Can be called while the server runs. A request already being handled keeps the handler it
// copied.
void HttpsFake::on(std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = std::move(handler);
}

void HttpsFake::onAny(FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

// Counts requests that were read completely, including those answered with 404.
int HttpsFake::requests() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->log.size());
}

int HttpsFake::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                        [&](const FakeRequest& r) { return r.path == path; }));
}

// Counted at accept, so a client that fails the TLS handshake is included, while several requests
// on one kept connection count once.
int HttpsFake::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

// Returns a copy made under the lock, so the caller can go through it while the server keeps
// adding requests.
std::vector<FakeRequest> HttpsFake::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

}  // namespace tv::test
