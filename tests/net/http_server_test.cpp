#include "net/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/local_server.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

net::HttpHandler echo() {
  return [](const net::HttpRequest& r, net::HttpResponse& w) {
    w.body = r.method + " " + r.path + " q=" + r.query + " body=" + r.body;
  };
}

TEST(HttpServer, ParsesRequestsAndKeepsConnectionsAlive) {
  test::LocalServer srv(echo());
  // Two pipelined requests on one connection, the second with a body and an encoded path.
  const std::string reqs =
      "GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  const int fd = connectTo(srv.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, reqs.data(), reqs.size(), 0), static_cast<ssize_t>(reqs.size()));
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  close(fd);
  EXPECT_NE(all.find("GET /a b q=x=1 body="), std::string::npos) << all;
  EXPECT_NE(all.find("POST /p q= body=hello"), std::string::npos) << all;
  EXPECT_NE(all.find("Connection: close"), std::string::npos);
}

TEST(HttpServer, RejectsMalformedAndOversizedRequests) {
  net::HttpServerOptions opt;
  opt.maxBodyBytes = 1024;
  test::LocalServer srv(echo(), opt);
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"NONSENSE\r\n\r\n", 400},
      {"GET /x HTTP/2.0\r\nHost: h\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nbroken header\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::rawRequest(srv.port(), c.request).status, c.status) << c.request.substr(0, 40);
  }
  EXPECT_EQ(test::rawRequest(srv.port(), "POST / HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" +
                                             std::string(1024, 'x'))
                .status,
            200);
}

TEST(HttpServer, SlowHandlersAndIdleConnectionsNeverDelayOthers) {
  std::atomic<int> inSlow{0};
  test::LocalServer srv([&](const net::HttpRequest& r, net::HttpResponse& w) {
    if (r.path == "/slow") {
      ++inSlow;
      std::this_thread::sleep_for(3s);
    }
    w.body = "ok";
  });
  std::vector<int> idle, slow;
  for (int i = 0; i < 40; ++i) {
    // Idle keep-alive connections: one answered request each, then silence.
    const int fd = connectTo(srv.port());
    ASSERT_GE(fd, 0);
    const std::string r = "GET /first HTTP/1.1\r\nHost: h\r\n\r\n";
    send(fd, r.data(), r.size(), 0);
    char buf[512];
    ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
    idle.push_back(fd);
  }
  for (int i = 0; i < 40; ++i) {
    const int fd = connectTo(srv.port());
    ASSERT_GE(fd, 0);
    const std::string r = "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n";
    send(fd, r.data(), r.size(), 0);
    slow.push_back(fd);
  }
  // Wait until all forty slow handlers are running.
  for (int i = 0; i < 200 && inSlow.load() < 40; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(inSlow.load(), 40);
  const auto t0 = std::chrono::steady_clock::now();
  const auto reply = test::rawRequest(srv.port(), "GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(took, 500ms);
  for (int fd : idle) close(fd);
  for (int fd : slow) close(fd);
}

TEST(HttpServer, ShutdownEndsIdleConnections) {
  auto srv = std::make_unique<test::LocalServer>(echo());
  const int fd = connectTo(srv->port());
  ASSERT_GE(fd, 0);
  const auto t0 = std::chrono::steady_clock::now();
  srv.reset();  // must not wait for the client to hang up
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  char c;
  EXPECT_LE(recv(fd, &c, 1, 0), 0);
  close(fd);
}

}  // namespace
}  // namespace tv
