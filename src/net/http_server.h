#pragma once
// A small HTTP/1.1 server: one thread per connection, so a slow handler or an idle keep-alive
// connection never delays another request.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/http_request.h"
#include "net/socket.h"

namespace tv::net {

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
  // A whole request, head and body, must arrive within this time: counted from the accept for
  // the first request of a connection, so a new connection that sends nothing is closed after
  // it, and from the first byte for a later one. More bytes do not extend it.
  int requestTimeoutMs = 30 * 1000;
  int idleTimeoutMs = 120 * 1000;  // for the next request on a kept-alive connection
  int writeTimeoutMs = 30 * 1000;  // for a whole response, so a client that never reads lets go
  // Decides once per connection, before its first request is read and on the connection's own
  // thread, whether its requests reach the handler; every request of a connection turned away
  // goes to `refused` instead (without one, such a connection is closed unanswered). Unset: every
  // connection is served.
  std::function<bool(const Socket&)> admit;
  HttpHandler refused;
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
