// libcurl backend of the HTTP client. Each request runs its own multi loop, so that the per-phase
// time limits and the cancellation are checked by us at the moment they fall due instead of at
// libcurl's progress ticks.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "net/cancel_watch.h"
#include "net/http_client.h"
#include "net/http_text.h"
#include "net/tls_trust_linux.h"

namespace tv::net {

using Clock = std::chrono::steady_clock;

// Bounds the idle handles kept, not the requests running at once: take() creates a new handle when
// none is idle.
constexpr std::size_t kIdlePerClient = 8;

// A multi handle owns its connection cache, so keeping the handle keeps its connections. One send
// has a handle to itself between take() and give(); mu guards only the list.
struct HttpClient::Pool {
  std::mutex mu;
  std::vector<CURLM*> idle;  // multi handles holding the connections kept alive

  ~Pool() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
  }
  CURLM* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        // The handle returned last is taken first, as its connections have been idle for the
        // shortest time.
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void give(CURLM* m) {
    std::lock_guard lock(mu);
    if (idle.size() < kIdlePerClient) {
      idle.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }
};

namespace {

// The order of one hop. A reused connection skips Connecting and Handshaking, plain HTTP skips
// Handshaking, and a redirect goes back to an earlier phase from Body.
enum class Phase { Start, Connecting, Handshaking, AwaitingHeaders, Body };

// The state of one send, handed to the libcurl callbacks as their user pointer. They run inside
// curl_multi_perform on the sending thread, so it needs no lock.
struct Transfer {
  const HttpRequestSpec* request = nullptr;
  const HttpClientOptions* options = nullptr;
  HttpReply reply;
  Phase phase = Phase::Start;
  Clock::time_point phaseStart;
  std::size_t bodyBytes = 0;
  bool bodyLimitReached = false;
  bool sinkRefused = false;
  bool headersSeen = false;
  bool headersRefused = false;

  void enter(Phase p) {
    phase = p;
    phaseStart = Clock::now();
  }
};

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl may open several sockets for one host, trying its addresses in turn or side by side.
  // Only the first starts the clock, so connectTimeout covers them together.
  if (t->phase != Phase::Connecting) t->enter(Phase::Connecting);
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Called when the TCP connection is up and the TLS handshake is about to start.
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Loaded at the first handshake, not before: plain-HTTP requests such as the start-up probe
  // never pay for reading the system's roots.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), sharedTrustStore(t->options->extraCAPem));
  // Entered after the store is loaded, so that reading the roots does not use up the handshake
  // limit.
  t->enter(Phase::Handshaking);
  return CURLE_OK;
}

// Called on a connection that is ready (new or reused), just before the request is sent.
int onPrereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->enter(Phase::AwaitingHeaders);
  return CURL_PREREQFUNC_OK;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->reply.headers.clear();  // a new reply: after a redirect, or after an interim 1xx
    const auto sp = line.find(' ');
    // For "HTTP/1.1 200 OK" the space is at 8, and the three characters from 9 give 200.
    t->reply.status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line ends a header block. After an interim 1xx the phase stays AwaitingHeaders and
    // its clock runs on, so such replies cannot extend the limit.
    if (t->reply.status >= 200) t->enter(Phase::Body);
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  t->reply.headers.emplace_back(asciiLower(line.substr(0, colon)),
                                std::string(trimOWS(line.substr(colon + 1))));
  return size * n;
}

// Returning less than size * n makes libcurl end the transfer with CURLE_WRITE_ERROR. The flag set
// before each return 0 lets send() tell a wanted stop from a refusal by the sink.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->headersSeen) {
    t->headersSeen = true;
    if (t->request->onHeaders && !t->request->onHeaders(t->reply)) {
      t->headersRefused = true;
      return 0;
    }
  }
  std::string_view chunk(data, size * n);
  bool stop = false;
  if (t->request->maxBodyBytes) {
    // Cannot underflow, because the transfer ends once the limit is reached. With a limit of 10, 6
    // bytes read and a chunk of 8, room is 4: four bytes are kept and stop is set.
    const std::size_t room = *t->request->maxBodyBytes - t->bodyBytes;
    // An exact fit stops too. With a limit of 0 the first chunk becomes empty, the sink is not
    // called and the transfer ends.
    if (chunk.size() >= room) {
      chunk = chunk.substr(0, room);
      stop = true;
    }
  }
  t->bodyBytes += chunk.size();
  if (t->request->onBody) {
    if (!chunk.empty() && !t->request->onBody(chunk)) {
      t->sinkRefused = true;
      return 0;
    }
  } else {
    t->reply.body.append(chunk);
  }
  if (stop) {
    t->bodyLimitReached = true;
    return 0;  // ends the transfer; the bytes so far are the body
  }
  return size * n;
}

// The limit of the current phase and its name, or zero when the phase has none.
std::pair<Millis, const char*> phaseLimit(const Transfer& t) {
  switch (t.phase) {
    case Phase::Connecting:
      return {t.options->connectTimeout, "connection timed out"};
    case Phase::Handshaking:
      return {t.options->tlsHandshakeTimeout, "TLS handshake timed out"};
    case Phase::AwaitingHeaders:
      return {t.options->responseHeaderTimeout, "timed out awaiting response headers"};
    default:
      return {Millis(0), ""};
  }
}

// libcurl keeps the pointers to t, the header list and the request body without copying them, so
// all three must live until the transfer is over.
void configure(CURL* c, Transfer& t, curl_slist* headers) {
  const HttpRequestSpec& r = *t.request;
  const HttpClientOptions& o = *t.options;
  // Keeps libcurl from using signals for its time-outs, which would be unsound with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // an empty proxy also turns off the environment's
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // This is the lowest version accepted; TLS 1.3 can still be negotiated.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The roots come from the shared store set in onSslContext, not from a file per handshake.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  if (o.ipv4Only) curl_easy_setopt(c, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  if (o.maxRedirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(o.maxRedirects));
  }
  if (!o.reuseConnections) {
    // Two separate effects: this one takes no existing connection, the next closes the new one
    // after use.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  if (o.readBufferBytes > 0) {
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(o.readBufferBytes));
  }
  if (r.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // POST by its own option, so that a 301/302/303 turns it into a GET as browsers do; any
    // other method by name.
    if (r.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // A POST comes here even with an empty body, since setting the fields is what makes libcurl
    // send a POST.
    if (r.method == "POST" || !r.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
      // The explicit size lets the body contain zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
  }
  if (!r.range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, r.range.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onPrereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
}

}  // namespace

void initHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

// Defined here because unique_ptr needs the complete Pool to delete it.
HttpClient::~HttpClient() = default;

Result<HttpReply> HttpClient::send(const HttpRequestSpec& request) const {
  const auto fail = [&](std::string_view why) {
    return Error(sprintf("%s %q: %s", request.method, request.url, why));
  };
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  CURLM* multi = pool_->take();
  if (!easy || !multi) {
    // easy frees itself, but the multi handle is a plain pointer and must be released by hand.
    if (multi) curl_multi_cleanup(multi);
    return fail("cannot create a request");
  }
  CURL* c = easy.get();
  Transfer t;
  t.request = &request;
  t.options = &options_;

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers)
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // A name without a value removes libcurl's own "Expect: 100-continue", which could hold back a
  // larger body while waiting for an interim reply.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerGuard(headers,
                                                                          curl_slist_free_all);
  configure(c, t, headers);

  const Clock::time_point start = Clock::now();
  // Without a time limit the deadline is the largest time point, which the loop never reaches.
  const Clock::time_point deadline =
      options_.timeout.count() > 0 ? start + options_.timeout : Clock::time_point::max();
  std::string abortReason;
  CURLcode rc = CURLE_OK;
  {
    // The watch lives only in this block, so it is gone before multi is pooled or freed; a late
    // cancel() cannot wake a handle that is no longer ours. curl_multi_wakeup is the one multi
    // call allowed from another thread.
    CancelWatch cancel(request.cancel, [multi] { curl_multi_wakeup(multi); });
    curl_multi_add_handle(multi, c);
    t.enter(Phase::Start);
    for (;;) {
      // Checked before the first step as well, since a token cancelled earlier does not call the
      // waker. A wake-up that arrives between this check and the poll is not lost: it makes that
      // poll return at once.
      if (cancel.cancelled()) {
        abortReason = "request canceled";
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        abortReason = "transfer failed";
        break;
      }
      // Tested before the time limits, so a transfer that has just finished is not reported as
      // timed out.
      if (running == 0) break;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        abortReason = "request timed out";
        break;
      }
      // Sleeps until the nearest limit, but at most one second even when there is none.
      Clock::time_point wake = std::min(deadline, now + Millis(1000));
      const auto [limit, what] = phaseLimit(t);
      if (limit.count() > 0) {
        if (now - t.phaseStart >= limit) {
          abortReason = what;
          break;
        }
        wake = std::min(wake, t.phaseStart + limit);
      }
      // Rounded up so that the poll does not end just short of the limit and spin: 2.3 ms left
      // becomes 3.
      const auto waitMs = std::chrono::ceil<Millis>(wake - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(waitMs, 1)), nullptr);
    }
    int left = 0;
    // Must come before the handle is removed, which discards its pending message. After an abort
    // there may be no message; rc then stays CURLE_OK and abortReason decides.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
    }
    curl_multi_remove_handle(multi, c);
  }
  // Taken before rc is rewritten below: a body cut at its limit is a success for the caller, but
  // its multi handle is not pooled.
  const bool clean = abortReason.empty() && rc == CURLE_OK;
  if (clean && options_.reuseConnections) {
    pool_->give(multi);
  } else {
    curl_multi_cleanup(multi);
  }
  // These two stops were asked for by the request, so the reply is returned without an error.
  if (rc == CURLE_WRITE_ERROR && (t.bodyLimitReached || t.headersRefused)) rc = CURLE_OK;
  std::optional<Error> err;
  if (!abortReason.empty()) {
    err = fail(abortReason);
  } else if (rc == CURLE_WRITE_ERROR && t.sinkRefused) {
    err = fail("body consumer stopped the transfer");
  } else if (rc != CURLE_OK) {
    err = fail(curl_easy_strerror(rc));
  }
  // Only a failure in the Body phase can yield a partial reply; that includes a refusal by onBody.
  // Earlier there are no complete headers to return.
  if (err && !(request.partialBodyOnError && t.phase == Phase::Body)) return *err;
  t.reply.bodyError = std::move(err);
  return std::move(t.reply);
}

}  // namespace tv::net
