// WinHTTP backend of the HTTP client, synchronous. Redirects are followed here rather than by
// WinHTTP so that every hop's scheme is checked and the hops are counted. A synchronous call has
// only per-operation time limits, so before each blocking call its limits are set to what is left
// of the request's and of the phase's; cancellation closes the request handle, which ends a
// blocked call.
#include <windows.h>
// after windows.h, which they build on
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "base/ascii.h"
#include "base/format.h"
#include "base/win_text.h"
#include "net/cancel_watch.h"
#include "net/http_client.h"
#include "net/http_text.h"

namespace tv::net {

using Clock = std::chrono::steady_clock;

// One WinHTTP session per client: WinHTTP keeps the idle connections of a session for reuse.
struct HttpClient::Pool {
  HINTERNET session = nullptr;
  HCERTSTORE extraRoots = nullptr;  // the test-only CA of HttpClientOptions::extraCAPem

  ~Pool() {
    if (extraRoots) CertCloseStore(extraRoots, 0);
    if (session) WinHttpCloseHandle(session);
  }
};

namespace {

constexpr std::size_t kDefaultReadBuffer = 64 * 1024;
constexpr std::size_t kRedirectBodyDrain = 64 * 1024;  // read to keep the connection for reuse

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HINTERNET v = nullptr) {
    if (h) WinHttpCloseHandle(h);
    h = v;
  }
};

std::string lastError() { return windowsErrorText(GetLastError()); }

// True for "http" or "https" in any case, the only schemes that may reach the network.
bool allowedScheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = asciiLower(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

bool hasScheme(std::string_view ref) {
  const auto colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto isSchemeChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  return std::all_of(ref.begin(), ref.begin() + colon, isSchemeChar) &&
         std::isalpha(static_cast<unsigned char>(ref[0]));
}

// A Location value made absolute against the URL it came from.
std::string resolveLocation(const std::string& base, const std::string& ref) {
  if (hasScheme(ref)) return ref;
  const auto schemeEnd = base.find("://");
  const std::string scheme = base.substr(0, schemeEnd + 1);  // "https:"
  if (ref.rfind("//", 0) == 0) return scheme + ref;
  const auto authorityEnd = base.find_first_of("/?#", schemeEnd + 3);
  const std::string origin = base.substr(0, authorityEnd);
  if (!ref.empty() && ref[0] == '/') return origin + ref;
  std::string path = authorityEnd == std::string::npos ? "/" : base.substr(authorityEnd);
  path = path.substr(0, path.find_first_of("?#"));
  if (ref.empty()) return origin + path;
  if (ref[0] == '?') return origin + path + ref;
  return origin + path.substr(0, path.rfind('/') + 1) + ref;
}

DWORD limitMs(Clock::duration d) {
  const auto ms = std::chrono::ceil<Millis>(d).count();
  return static_cast<DWORD>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring pathAndQuery;
};

std::optional<Target> crack(const std::string& url) {
  std::wstring wide = widen(url);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwHostNameLength = static_cast<DWORD>(-1);
  uc.dwUrlPathLength = static_cast<DWORD>(-1);
  uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &uc)) return std::nullopt;
  if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS)
    return std::nullopt;
  if (uc.dwHostNameLength == 0) return std::nullopt;
  Target t;
  t.host.assign(uc.lpszHostName, uc.dwHostNameLength);
  t.port = uc.nPort;
  t.secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  t.pathAndQuery.assign(uc.lpszUrlPath, uc.dwUrlPathLength);
  t.pathAndQuery.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  // The fragment never goes on the wire.
  t.pathAndQuery = t.pathAndQuery.substr(0, t.pathAndQuery.find(L'#'));
  if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
  return t;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The reply's status line and headers, names in lower case, in arrival order.
void parseHeaders(HINTERNET req, HttpReply& reply) {
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  reply.status = static_cast<int>(status);
  reply.headers.clear();
  size = 0;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return;
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return;
  }
  raw.resize(size / sizeof(wchar_t));
  const std::string text = narrow(raw);
  std::size_t pos = text.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos + 2 < text.size()) {
    const std::size_t start = pos + 2;
    pos = text.find("\r\n", start);
    const std::string_view line(text.data() + start,
                                (pos == std::string::npos ? text.size() : pos) - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    reply.headers.emplace_back(asciiLower(line.substr(0, colon)),
                               std::string(trimOWS(line.substr(colon + 1))));
  }
}

// One request with its redirects.
class Exchange {
 public:
  Exchange(const HttpRequestSpec& r, const HttpClientOptions& o, HttpClient::Pool& pool)
      : request_(r),
        options_(o),
        pool_(pool),
        start_(Clock::now()),
        deadline_(o.timeout.count() > 0 ? start_ + o.timeout : Clock::time_point::max()) {}
  ~Exchange() {
    cancel_.reset();  // no cancellation may reach for the handle from here on
    closeRequest();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Result<HttpReply> run();

 private:
  Error fail(std::string_view why) const {
    return Error(sprintf("%s %q: %s", request_.method, request_.url, why));
  }
  // What is left of the whole request, or max when it has no limit.
  Clock::duration remaining() const {
    return deadline_ == Clock::time_point::max()
               ? Clock::duration::max()
               : std::max(deadline_ - Clock::now(), Clock::duration(1));
  }
  // The limit of a blocking step of the given phase: the phase's own when it falls due first.
  DWORD phaseMs(Millis phaseLimit) const {
    const Clock::duration left = remaining();
    if (phaseLimit.count() > 0 && phaseLimit < left) return limitMs(phaseLimit);
    return left == Clock::duration::max() ? static_cast<DWORD>(-1) : limitMs(left);
  }
  // Sets the limit of the next blocking step and what its running out is called.
  DWORD armPhase(Millis phaseLimit, const char* phaseMessage) {
    timeoutMessage_ =
        phaseLimit.count() > 0 && phaseLimit < remaining() ? phaseMessage : "request timed out";
    return phaseMs(phaseLimit);
  }
  std::string transportError(DWORD code) const {
    if (cancel_ && cancel_->cancelled()) return "request canceled";
    // Wine reports a receive limit's running out as the socket's own time-out.
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return timeoutMessage_;
    return windowsErrorText(code);
  }
  Status openRequest(const Target& t, const std::string& method);
  Status sendAndReceive(const Target& t, const std::string& body);
  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD);
  Status checkExtraTrust(const Target& t);
  Status readBody(HttpReply& reply, const std::string& method);
  void drain();

  const HttpRequestSpec& request_;
  const HttpClientOptions& options_;
  HttpClient::Pool& pool_;
  const Clock::time_point start_;
  const Clock::time_point deadline_;
  const char* timeoutMessage_ = "request timed out";

  // The current hop's handles; the request handle may be closed by a cancellation instead.
  Handle connect_;
  std::mutex reqMu_;
  HINTERNET req_ = nullptr;
  bool closedByCancel_ = false;
  std::atomic<bool> connected_{false};  // the current hop's TCP connection is up
  std::optional<CancelWatch> cancel_;   // after the handle it closes, so it goes first

  void closeRequest() {
    std::lock_guard lock(reqMu_);
    if (req_ && !closedByCancel_) WinHttpCloseHandle(req_);
    req_ = nullptr;
    closedByCancel_ = false;
  }
};

void CALLBACK Exchange::onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER && context) {
    reinterpret_cast<Exchange*>(context)->connected_ = true;
  }
}

Status Exchange::openRequest(const Target& t, const std::string& method) {
  closeRequest();
  connect_.reset(WinHttpConnect(pool_.session, t.host.c_str(), t.port, 0));
  if (!connect_.h) return fail(lastError());
  HINTERNET req = WinHttpOpenRequest(connect_.h, widen(method).c_str(), t.pathAndQuery.c_str(),
                                     nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     t.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!req) return fail(lastError());
  {
    std::lock_guard lock(reqMu_);
    req_ = req;
  }
  // No cookie jar, no redirects of WinHTTP's own, no sign-in on the user's behalf.
  DWORD features =
      WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  if (!options_.reuseConnections) features |= WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (t.secure && !options_.extraCAPem.empty()) {
    // The test CA is checked by us once the connection is up (checkExtraTrust); WinHTTP still
    // checks the name and the dates itself.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  WinHttpSetStatusCallback(req, &Exchange::onStatus, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
  std::wstring headers;
  for (const auto& [k, v] : request_.headers) {
    if (k.find_first_of("\r\n:") != std::string::npos ||
        v.find_first_of("\r\n") != std::string::npos) {
      return fail("invalid header " + k);
    }
    headers += widen(k + ": " + v + "\r\n");
  }
  if (!request_.range.empty()) headers += widen("Range: bytes=" + request_.range + "\r\n");
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(lastError());
  }
  return {};
}

// Verifies the server's chain against the test CA, with the host name. The chain is built with
// the system's engine and the CA as an extra store, then must end in that CA; the SSL policy
// checks the rest (name, dates, usage) with only the CA's being unknown to the system allowed.
// An engine with the CA as its exclusive root would say the same on Windows, but Wine ignores
// the exclusive root.
Status Exchange::checkExtraTrust(const Target& t) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(req_, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
    return fail("no server certificate");
  }
  HCERTSTORE both = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (both) {
    CertAddStoreToCollection(both, cert->hCertStore, 0, 0);
    CertAddStoreToCollection(both, pool_.extraRoots, 0, 0);
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool built =
      both && CertGetCertificateChain(nullptr, cert, nullptr, both, &para, 0, nullptr, &chain);
  CertFreeCertificateContext(cert);
  if (both) CertCloseStore(both, 0);
  if (!built) return fail("certificate chain: " + lastError());
  std::wstring host = t.host;
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  https.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const bool checked =
      CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  PCCERT_CONTEXT root =
      simple && simple->cElement > 0
          ? CertFindCertificateInStore(pool_.extraRoots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                       simple->rgpElement[simple->cElement - 1]->pCertContext,
                                       nullptr)
          : nullptr;
  const bool rootIsTheCA = root != nullptr;
  if (root) CertFreeCertificateContext(root);
  CertFreeCertificateChain(chain);
  if (!checked || status.dwError != 0 || !rootIsTheCA) {
    return fail(sprintf("certificate not trusted (0x%x)", static_cast<unsigned>(status.dwError)));
  }
  return {};
}

Status Exchange::sendAndReceive(const Target& t, const std::string& body) {
  // Connection and handshake both run inside the send; the status callback tells which of the
  // two ran out.
  const DWORD connectMs = armPhase(options_.connectTimeout, "connection timed out");
  const char* connectMessage = timeoutMessage_;
  const DWORD ioMs =
      armPhase(t.secure ? options_.tlsHandshakeTimeout : Millis(0), "TLS handshake timed out");
  const char* ioMessage = timeoutMessage_;
  WinHttpSetTimeouts(req_, static_cast<int>(connectMs), static_cast<int>(connectMs),
                     static_cast<int>(ioMs), static_cast<int>(ioMs));
  // Wine gives a new connection the receive-response limit of the moment of sending as the
  // receive limit of its socket, for the handshake and the reply alike; without it a silent
  // server holds the call forever there. On Windows it limits only the wait for the reply, and
  // is set again for that below.
  DWORD receiveMs = std::min(ioMs, phaseMs(options_.responseHeaderTimeout));
  WinHttpSetOption(req_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receiveMs, sizeof receiveMs);
  connected_ = false;
  const Clock::time_point sendStart = Clock::now();
  const bool sent =
      WinHttpSendRequest(req_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                         body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                         static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()),
                         reinterpret_cast<DWORD_PTR>(this));
  if (!sent) {
    const DWORD code = GetLastError();
    timeoutMessage_ = connected_ ? ioMessage : connectMessage;
    // Wine ends a handshake that ran out of time as a failed secure channel, and tells of the
    // connection only once the handshake is done.
    const bool handshakeRanOut = code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
                                 ioMs != static_cast<DWORD>(-1) &&
                                 Clock::now() - sendStart >= Millis(ioMs);
    if (handshakeRanOut && !cancel_->cancelled()) return fail(ioMessage);
    return fail(transportError(code));
  }
  // Wine may wait for the reply inside the send, past a cancellation.
  if (cancel_->cancelled()) return fail("request canceled");
  if (t.secure && !options_.extraCAPem.empty()) {
    if (Status s = checkExtraTrust(t); !s.ok()) return s;
  }
  const DWORD headerMs =
      armPhase(options_.responseHeaderTimeout, "timed out awaiting response headers");
  WinHttpSetTimeouts(req_, static_cast<int>(connectMs), static_cast<int>(connectMs),
                     static_cast<int>(ioMs), static_cast<int>(headerMs));
  receiveMs = headerMs;
  WinHttpSetOption(req_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receiveMs, sizeof receiveMs);
  if (cancel_->cancelled()) return fail("request canceled");
  if (!WinHttpReceiveResponse(req_, nullptr)) return fail(transportError(GetLastError()));
  return {};
}

// Reads the rest of a redirect's body so that its connection can serve the next hop.
void Exchange::drain() {
  char buf[4096];
  std::size_t total = 0;
  DWORD n = 0;
  while (total < kRedirectBodyDrain && WinHttpReadData(req_, buf, sizeof buf, &n) && n > 0) {
    total += n;
  }
}

Status Exchange::readBody(HttpReply& reply, const std::string& method) {
  std::string buf(options_.readBufferBytes > 0 ? options_.readBufferBytes : kDefaultReadBuffer,
                  '\0');
  std::optional<std::size_t> announced;
  if (method != "HEAD" && reply.status != 204 && reply.status != 304 &&
      !reply.header("content-encoding")) {
    if (auto len = reply.header("content-length")) {
      try {
        announced = std::stoull(*len);
      } catch (...) {
      }
    }
  }
  std::size_t bodyBytes = 0;
  bool headersSeen = false;
  for (;;) {
    if (cancel_->cancelled()) return fail("request canceled");
    const DWORD readMs = armPhase(Millis(0), "");
    WinHttpSetTimeouts(req_, static_cast<int>(readMs), static_cast<int>(readMs),
                       static_cast<int>(readMs), static_cast<int>(readMs));
    DWORD n = 0;
    if (!WinHttpReadData(req_, buf.data(), static_cast<DWORD>(buf.size()), &n)) {
      return fail(transportError(GetLastError()));
    }
    if (n == 0) break;
    if (!headersSeen) {
      headersSeen = true;
      if (request_.onHeaders && !request_.onHeaders(reply)) return {};
    }
    std::string_view chunk(buf.data(), n);
    bool stop = false;
    if (request_.maxBodyBytes) {
      const std::size_t room = *request_.maxBodyBytes - bodyBytes;
      if (chunk.size() >= room) {
        chunk = chunk.substr(0, room);
        stop = true;
      }
    }
    bodyBytes += chunk.size();
    if (request_.onBody) {
      if (!chunk.empty() && !request_.onBody(chunk))
        return fail("body consumer stopped the transfer");
    } else {
      reply.body.append(chunk);
    }
    if (stop) return {};
  }
  if (announced && bodyBytes < *announced) return fail("connection closed before the whole body");
  return {};
}

Result<HttpReply> Exchange::run() {
  if (!allowedScheme(request_.url)) return fail("only http and https URLs are fetched");
  cancel_.emplace(request_.cancel, [this] {
    std::lock_guard lock(reqMu_);
    if (req_ && !closedByCancel_) {
      WinHttpCloseHandle(req_);
      closedByCancel_ = true;
    }
  });
  if (cancel_->cancelled()) return fail("request canceled");
  std::string url = request_.url;
  std::string method = request_.method;
  std::string body = request_.body;
  HttpReply reply;
  for (int hop = 0;; ++hop) {
    const auto target = crack(url);
    if (!target) return fail("not a valid http or https URL");
    if (Status s = openRequest(*target, method); !s.ok()) return s.error();
    if (options_.ipv4Only && target->host.find(L':') != std::wstring::npos) {
      return fail("an IPv6 address where IPv4 only is allowed");
    }
    if (Status s = sendAndReceive(*target, body); !s.ok()) return s.error();
    parseHeaders(req_, reply);
    const auto location = reply.header("location");
    if (!isRedirect(reply.status) || !location || options_.maxRedirects <= 0) break;
    if (hop >= options_.maxRedirects) {
      return fail(sprintf("stopped after %d redirects", options_.maxRedirects));
    }
    const std::string next = resolveLocation(url, *location);
    if (!allowedScheme(next)) return fail("redirect to a scheme other than http and https refused");
    drain();
    // As browsers do: a 303 becomes a GET, and so does a POST redirected by 301 or 302.
    if ((reply.status == 303 && method != "HEAD") ||
        ((reply.status == 301 || reply.status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
    url = next;
  }
  Status bodyStatus = readBody(reply, method);
  if (!bodyStatus.ok()) {
    if (!request_.partialBodyOnError) return bodyStatus.error();
    reply.bodyError = bodyStatus.error();
  }
  return reply;
}

}  // namespace

void initHttpClient() {}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  pool_->session = WinHttpOpen(L"Tarvelin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
  if (!pool_->session) return;
  // TLS 1.2 at least; 1.3 where the system has it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(pool_->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(pool_->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  if (!options_.extraCAPem.empty()) {
    pool_->extraRoots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    std::string_view pem = options_.extraCAPem;
    for (;;) {
      const auto begin = pem.find("-----BEGIN CERTIFICATE-----");
      const auto endMark = pem.find("-----END CERTIFICATE-----", begin);
      if (begin == std::string_view::npos || endMark == std::string_view::npos) break;
      const std::string_view one = pem.substr(begin, endMark + 25 - begin);
      DWORD der = 0;
      if (CryptStringToBinaryA(one.data(), static_cast<DWORD>(one.size()),
                               CRYPT_STRING_BASE64HEADER, nullptr, &der, nullptr, nullptr)) {
        std::string bytes(der, '\0');
        CryptStringToBinaryA(one.data(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(bytes.data()), &der, nullptr, nullptr);
        CertAddEncodedCertificateToStore(pool_->extraRoots, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(bytes.data()), der,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr);
      }
      pem.remove_prefix(endMark + 25);
    }
  }
}

HttpClient::~HttpClient() = default;

Result<HttpReply> HttpClient::send(const HttpRequestSpec& request) const {
  if (!pool_->session) {
    return Error(sprintf("%s %q: %s", request.method, request.url, "WinHTTP unavailable"));
  }
  return Exchange(request, options_, *pool_).run();
}

}  // namespace tv::net
