#pragma once
// A small HTTP/1.1 server: one thread per connection, so a slow handler or an idle keep-alive
// connection never delays another request.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/socket.h"

namespace tv::net {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path without the query
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lowerName) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void setHeader(std::string name, std::string value);
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

struct HttpServerOptions {
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 64 * 1024;
  int maxConnections = 512;
  int idleTimeoutMs = 120 * 1000;   // between requests on a kept-alive connection
  int readTimeoutMs = 30 * 1000;    // while a request is arriving
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Accepts and serves connections until shutdown(); takes ownership of the listener.
  Status serve(Socket listener);
  // Stops accepting, closes every open connection and waits for their threads to finish.
  void shutdown();

  struct Shared;  // state shared with the connection threads

 private:
  std::shared_ptr<Shared> shared_;
};

// The reason phrase of a status code ("OK", "Not Found", ...).
const char* statusText(int status);

}  // namespace tv::net
