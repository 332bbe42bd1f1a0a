#pragma once
// A net::HttpServer on an ephemeral loopback port, served from a background thread.
#include <string>
#include <thread>

#include "net/http_server.h"

namespace tv::test {

class LocalServer {
 public:
  explicit LocalServer(net::HttpHandler handler, net::HttpServerOptions options = {},
                       int port = 0);
  ~LocalServer();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return "http://" + address(); }

 private:
  net::HttpServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tv::test
