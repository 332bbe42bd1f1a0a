#pragma once
// The one HTTP client interface of the program (libcurl on Linux, WinHTTP on Windows). Only http
// and https are ever fetched or followed; connections go directly, never through a proxy of the
// environment; certificates are verified against the system's trusted roots, to which tests alone
// may add a throw-away CA through the options.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/cancel_token.h"

namespace tv::net {

using Millis = std::chrono::milliseconds;

// Each limit is off when zero.
struct HttpClientOptions {
  Millis timeout{0};                // a whole request: connection, redirects, headers and body
  Millis connectTimeout{0};         // each TCP connection (name resolution included)
  Millis tlsHandshakeTimeout{0};    // each TLS handshake, from the TCP connection on
  Millis responseHeaderTimeout{0};  // from sending the request to the end of the reply headers
  bool ipv4Only = false;            // dial IPv4 addresses only
  int maxRedirects = 10;            // 0: a redirect reply is returned as it is
  bool reuseConnections = true;     // false: every request on a fresh connection, closed after
  std::size_t readBufferBytes = 0;  // 0: the backend's default
  // Tests only: PEM certificates trusted besides the system's roots. No production code sets it,
  // and nothing outside the program (environment, files) can.
  std::string extraCAPem;
};

struct HttpReply;

struct HttpRequestSpec {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // "FIRST-LAST" or "FIRST-": sent as "Range: bytes=FIRST-LAST".
  std::string range;
  // Stop reading after this many body bytes and return them as the whole body (no error).
  std::optional<std::size_t> maxBodyBytes;
  // When set, body bytes are handed here instead of being collected in HttpReply::body;
  // returning false ends the request with an error.
  std::function<bool(std::string_view)> onBody;
  // When set, sees the final reply's status and headers before its first body byte; returning
  // false ends the request there, and the reply comes back without its body and without error.
  // Not called for a reply without a body.
  std::function<bool(const HttpReply&)> onHeaders;
  // A failure after the reply's headers (connection lost, time limit) still yields the reply,
  // with the bytes read so far and HttpReply::bodyError set. Off: such a failure is an error.
  bool partialBodyOnError = false;
  std::optional<CancelToken> cancel;
};

struct HttpReply {
  int status = 0;
  // The final reply's headers in arrival order, names in lower case; headers of redirect replies
  // are not kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set only with HttpRequestSpec::partialBodyOnError: why the body ended early.
  std::optional<Error> bodyError;

  // The first value of that header, or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of that header in order (for example every "Set-Cookie").
  std::vector<std::string> headerValues(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe to call from several threads at once. An answer of any status is a reply; an error
  // means no complete reply (transport, TLS, a time limit, cancellation, a refused scheme).
  Result<HttpReply> send(const HttpRequestSpec& request) const;
  const HttpClientOptions& options() const { return options_; }

  struct Pool;  // idle connections kept for reuse

 private:
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// Process-wide set-up of the backend; call once at start before other threads run. Idempotent.
void initHttpClient();

}  // namespace tv::net
