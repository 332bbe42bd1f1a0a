/*
 * Listens before starting the thread, so clients can connect once the constructor returns; the
 * destructor shuts the server down before joining.
 */
#include "support/local_server.h"

#include <cstdlib>

namespace tv::test {

LocalServer::LocalServer(net::HttpHandler handler, net::HttpServerOptions options, int port)
    : server_(std::move(handler), options) {
  auto l = net::listenTCP("127.0.0.1", port);
  if (!l) std::abort();
  const std::string addr = net::localAddress(*l);
  port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  thread_ = std::thread([this, sock = std::move(*l)]() mutable { (void)server_.serve(std::move(sock)); });
}

LocalServer::~LocalServer() {
  server_.shutdown();
  thread_.join();
}

}  // namespace tv::test
