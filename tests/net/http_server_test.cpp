#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/local_server.h"
#include "support/slow_clients.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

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
  net::Socket conn = test::connectLoopback(srv.port());
  ASSERT_TRUE(conn.valid());
  ASSERT_TRUE(net::sendAll(conn, reqs));
  std::string all;
  char buf[4096];
  for (long n; (n = net::recvSome(conn, buf, sizeof buf, -1)) > 0;) {
    all.append(buf, static_cast<std::size_t>(n));
  }
  conn.close();
  EXPECT_NE(all.find("GET /a b q=x=1 body="), std::string::npos) << all;
  EXPECT_NE(all.find("POST /p q= body=hello"), std::string::npos) << all;
  EXPECT_NE(all.find("Connection: close"), std::string::npos);
}

TEST(HttpServer, AdmitsOncePerConnectionAndSendsATurnedAwayOnesRequestsElsewhere) {
  std::atomic<int> asked{0}, served{0}, refused{0};
  net::HttpServerOptions opt;
  // Every other connection is turned away.
  opt.admit = [&](const net::Socket&) { return asked++ % 2 == 0; };
  opt.refused = [&](const net::HttpRequest& r, net::HttpResponse& w) {
    ++refused;
    w.status = 403;
    w.body = "no " + r.path;
  };
  test::LocalServer srv(
      [&](const net::HttpRequest& r, net::HttpResponse& w) {
        ++served;
        w.body = "yes " + r.path;
      },
      opt);
  // Three pipelined requests on each of two connections.
  const std::string reqs =
      "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  std::string answers[2];
  for (auto& all : answers) {
    net::Socket conn = test::connectLoopback(srv.port());
    ASSERT_TRUE(conn.valid());
    ASSERT_TRUE(net::sendAll(conn, reqs));
    char buf[4096];
    for (long n; (n = net::recvSome(conn, buf, sizeof buf, 5000)) > 0;) {
      all.append(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(served, 3);
  EXPECT_EQ(refused, 3);
  for (const char* path : {"/a", "/b", "/c"}) {
    EXPECT_NE(answers[0].find(std::string("yes ") + path), std::string::npos) << answers[0];
    EXPECT_NE(answers[1].find(std::string("no ") + path), std::string::npos) << answers[1];
  }
  EXPECT_EQ(answers[0].find("HTTP/1.1 403"), std::string::npos) << answers[0];
  EXPECT_EQ(answers[1].find("HTTP/1.1 200"), std::string::npos) << answers[1];

  // Without a handler for them, turned-away connections are closed unanswered.
  opt.refused = nullptr;
  test::LocalServer closing([&](const net::HttpRequest&, net::HttpResponse&) { ++served; }, opt);
  asked = 1;
  const auto r = test::rawRequest(closing.port(), "GET /d HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(served, 3);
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
      // Requests that could be read two ways are refused, not guessed at.
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nHost: evil.example:8765\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nOrigin: http://h\r\norigin: http://evil.example\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nxx", 400},
      {"GET / HTTP/1.1\r\nHost : evil.example\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\r\n Host: evil.example\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\nHost: evil.example\r\n\r\n", 400},
      {"GET / x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      // Methods the server does not know.
      {"BREW / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
      {"get / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
      {"TRACE / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::rawRequest(srv.port(), c.request).status, c.status) << c.request.substr(0, 40);
  }
  EXPECT_EQ(test::rawRequest(srv.port(), "POST / HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" +
                                             std::string(1024, 'x'))
                .status,
            200);
}

// What a client saw on one connection: the bytes, and whether the server closed it.
struct Seen {
  std::string data;
  bool closed = false;
};

// Reads until the server closes the connection or nothing arrives for quietMs.
Seen readAll(const net::Socket& conn, int quietMs) {
  Seen s;
  char buf[4096];
  for (;;) {
    const long n = net::recvSome(conn, buf, sizeof buf, quietMs);
    if (n == net::kRecvTimeout) return s;
    if (n <= 0) {
      s.closed = true;
      return s;
    }
    s.data.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(HttpServer, ClosesOrKeepsConnectionsAsTheVersionAsks) {
  test::LocalServer srv(echo());
  const std::string body(64, 'b');  // longer than the request line, so stale bytes would show
  struct Case {
    std::vector<std::string> parts;  // sent one after another with a pause between
    bool keptOpen;
  } cases[] = {
      {{"GET / HTTP/1.0\r\n\r\n"}, false},
      {{"POST /p HTTP/1.0\r\nContent-Length: 64\r\n\r\n" + body}, false},
      {{"POST /p HTTP/1.0\r\nContent-Length: 64\r\n\r\n", body}, false},
      {{"POST /p HTTP/1.0\r\nContent-Length: 64\r\nConnection: keep-alive\r\n\r\n", body}, true},
      {{"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"}, true},
      {{"GET / HTTP/1.1\r\n\r\n"}, true},
      {{"POST /p HTTP/1.1\r\nContent-Length: 64\r\n\r\n", body}, true},
      {{"GET / HTTP/1.1\r\nConnection: close\r\n\r\n"}, false},
      {{"GET / HTTP/1.1\r\nConnection: Upgrade, Close\r\n\r\n"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts[0]);
    const net::Socket conn = test::connectLoopback(srv.port());
    ASSERT_TRUE(conn.valid());
    for (const auto& part : c.parts) {
      net::sendAll(conn, part);
      std::this_thread::sleep_for(50ms);
    }
    Seen first = readAll(conn, c.keptOpen ? 300 : 2000);
    EXPECT_EQ(first.data.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first.data;
    EXPECT_EQ(first.data.find("body=" + body) != std::string::npos, c.parts[0].find("POST") == 0);
    EXPECT_EQ(first.closed, !c.keptOpen) << first.data;
    EXPECT_EQ(first.data.find("Connection: close\r\n") != std::string::npos, !c.keptOpen)
        << first.data;
    if (c.keptOpen) {
      // An HTTP/1.0 client needs to be told; an HTTP/1.1 one assumes it.
      EXPECT_EQ(first.data.find("Connection: keep-alive\r\n") != std::string::npos,
                c.parts[0].find("HTTP/1.0") != std::string::npos);
      const std::string next = "GET /next HTTP/1.1\r\nConnection: close\r\n\r\n";
      net::sendAll(conn, next);
      const Seen second = readAll(conn, 2000);
      EXPECT_NE(second.data.find("GET /next"), std::string::npos) << second.data;
      EXPECT_TRUE(second.closed);
    }
  }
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
  std::vector<net::Socket> idle, slow;
  for (int i = 0; i < 40; ++i) {
    // Idle keep-alive connections: one answered request each, then silence.
    net::Socket conn = test::connectLoopback(srv.port());
    ASSERT_TRUE(conn.valid());
    net::sendAll(conn, "GET /first HTTP/1.1\r\nHost: h\r\n\r\n");
    char buf[512];
    ASSERT_GT(net::recvSome(conn, buf, sizeof buf, -1), 0);
    idle.push_back(std::move(conn));
  }
  for (int i = 0; i < 40; ++i) {
    net::Socket conn = test::connectLoopback(srv.port());
    ASSERT_TRUE(conn.valid());
    net::sendAll(conn, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    slow.push_back(std::move(conn));
  }
  // Wait until all forty slow handlers are running.
  for (int i = 0; i < 200 && inSlow.load() < 40; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(inSlow.load(), 40);
  const auto t0 = std::chrono::steady_clock::now();
  const auto reply = test::rawRequest(srv.port(), "GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(reply.status, 200);
  // Well below the slow handlers' three seconds, with room for a busy machine.
  EXPECT_LT(took, 1500ms);
}

// Short limits so that the deadlines show within a second or two.
net::HttpServerOptions shortLimits() {
  net::HttpServerOptions opt;
  opt.requestTimeoutMs = 1000;
  opt.idleTimeoutMs = 60 * 1000;
  opt.writeTimeoutMs = 300;
  return opt;
}

TEST(HttpServer, DribblingClientsAreCutOffAtTheDeadline) {
  test::LocalServer srv(echo(), shortLimits());
  // Forty clients, one byte every 100 ms each: half never finish the head, half never finish
  // the body. More bytes must not buy more time.
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(200, 'a');
  const std::string withBody = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 200\r\n\r\n";
  std::vector<test::SlowClient> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back({head, 0});
    clients.push_back({withBody + std::string(200, 'b'), withBody.size()});
  }
  // A client whose bytes bought time would stay open while they come, for 20 s; the bound above
  // the deadline leaves room for a busy machine (a second and more under Wine beside other runs).
  const auto results = test::sendSlowly(srv.port(), clients, 100ms, 6s);
  for (const auto& r : results) {
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.reply.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << r.reply;
    EXPECT_GE(r.closedAfter, 900ms);
    EXPECT_LT(r.closedAfter, 4000ms);
  }
}

TEST(HttpServer, SilentAndKeptAliveConnectionsHaveTheirOwnLimits) {
  test::LocalServer srv(echo(), shortLimits());
  // A new connection that sends nothing is closed at the request deadline, quietly.
  net::Socket silent = test::connectLoopback(srv.port());
  ASSERT_TRUE(silent.valid());
  const auto t0 = std::chrono::steady_clock::now();
  const Seen s = readAll(silent, 5000);
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.data, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  silent.close();
  // Between requests of a kept-alive connection only the idle limit counts.
  const net::Socket conn = test::connectLoopback(srv.port());
  ASSERT_TRUE(conn.valid());
  for (const char* path : {"/one", "/two"}) {
    net::sendAll(conn, std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    const Seen reply = readAll(conn, 1500);
    EXPECT_NE(reply.data.find(std::string("GET ") + path), std::string::npos) << reply.data;
    EXPECT_FALSE(reply.closed);
  }
}

TEST(HttpServer, AClientThatNeverReadsLetsGoOfItsThread) {
  net::HttpServerOptions opt = shortLimits();
  opt.maxConnections = 1;
  test::LocalServer srv(
      [](const net::HttpRequest& r, net::HttpResponse& w) {
        // Far more than the socket buffers on both sides hold.
        if (r.path == "/big") w.body.assign(32 * 1024 * 1024, 'x');
      },
      opt);
  const net::Socket stuck = test::connectLoopback(srv.port());
  ASSERT_TRUE(stuck.valid());
  net::sendAll(stuck, "GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  // The only slot is free again once the write limit has passed.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(test::rawRequest(srv.port(), "GET /small HTTP/1.1\r\nHost: h\r\n\r\n").status, 200);
}

TEST(HttpServer, ShutdownEndsIdleConnections) {
  auto srv = std::make_unique<test::LocalServer>(echo());
  // One connection that has said nothing yet, one kept alive after an answered request.
  const net::Socket silent = test::connectLoopback(srv->port());
  const net::Socket keptAlive = test::connectLoopback(srv->port());
  ASSERT_TRUE(silent.valid() && keptAlive.valid());
  ASSERT_TRUE(net::sendAll(keptAlive, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 1000));
  char reply[512];
  ASSERT_GT(net::recvSome(keptAlive, reply, sizeof reply, 2000), 0);
  std::this_thread::sleep_for(300ms);  // both servers' threads are waiting now
  const auto t0 = std::chrono::steady_clock::now();
  srv.reset();  // must not wait for the clients to hang up
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  for (const net::Socket* conn : {&silent, &keptAlive}) {
    char c;
    // Closed or reset by the server, not merely quiet.
    const long n = net::recvSome(*conn, &c, 1, 5000);
    EXPECT_TRUE(n == net::kRecvClosed || n == net::kRecvError) << n;
  }
}

// shutdown() returns once the connection threads have ended, not merely counted themselves out:
// one that still runs when the process ends can crash it. A thread has ended once its
// thread-local objects are gone. Sixteen kept-alive connections, ended at once by the shutdown,
// in rounds, as a thread that lingers does so only for a moment.
TEST(HttpServer, ShutdownReturnsOnceEveryConnectionThreadHasEnded) {
  static std::atomic<int> ended{0};
  struct EndMark {
    ~EndMark() { ++ended; }
  };
  for (int round = 0; round < 20; ++round) {
    ended = 0;
    auto srv = std::make_unique<test::LocalServer>([](const net::HttpRequest&, net::HttpResponse& w) {
      [[maybe_unused]] thread_local EndMark mark;
      w.body = "ok";
    });
    std::vector<net::Socket> conns;
    for (int i = 0; i < 16; ++i) {
      conns.push_back(test::connectLoopback(srv->port()));
      ASSERT_TRUE(net::sendAll(conns.back(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 1000));
      char reply[256];
      ASSERT_GT(net::recvSome(conns.back(), reply, sizeof reply, 2000), 0);
    }
    srv.reset();
    EXPECT_EQ(ended.load(), 16) << "round " << round;
  }
}

}  // namespace
}  // namespace tv
