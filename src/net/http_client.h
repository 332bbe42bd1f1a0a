#pragma once
// The one HTTP client interface of the program (libcurl on Linux). Only http and https are ever
// fetched or followed; certificates are verified against the system's trusted roots, or against
// an extra CA file that only tests pass in.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tv::net {

struct HttpClientOptions {
  std::chrono::milliseconds timeout{0};  // overall limit of one request; 0: none
  std::string extraCAFile;               // tests only: a throw-away CA trusted besides the system's
};

struct HttpRequestSpec {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {}) : options_(std::move(options)) {}
  Result<HttpReply> send(const HttpRequestSpec& request) const;
  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

// curl_global_init; call once at start before any other thread runs.
void initHttpClient();

}  // namespace tv::net
