#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "logging/log.h"
#include "net/http_server.h"
#include "net/socket.h"
#include "support/local_server.h"
#include "support/test_util.h"

namespace tv {
namespace {

// The memory of a new thread's stack is what runs out first when a process is short of it.
std::size_t addressSpaceInUse() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0;
  in >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

bool refusesWhenNoThreadCanStart() {
  test::LocalServer srv([](const net::HttpRequest&, net::HttpResponse& w) { w.body = "ok"; });
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  rlimit tight = old;
  tight.rlim_cur = addressSpaceInUse() + 1024 * 1024;  // far less than a thread's stack
  setrlimit(RLIMIT_AS, &tight);
  const auto refused = test::rawRequest(srv.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 2000);
  setrlimit(RLIMIT_AS, &old);
  const auto later = test::rawRequest(srv.port(), "GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
  bool logged = false;
  for (const auto& line : getLogs()) logged = logged || line.find("خطا: ") != std::string::npos;
  fprintf(stderr, "refused=%d later=%d logged=%d\n", refused.status, later.status, logged);
  return refused.status == 503 && later.status == 200 && logged;
}

TEST(HttpServerDeathTest, AThreadThatCannotStartRefusesOneConnection) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own bookkeeping needs the memory that this test takes away";
#else
  // A fresh process, so that no stack of an earlier thread is at hand for reuse.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(refusesWhenNoThreadCanStart() ? 0 : 1), ::testing::ExitedWithCode(0),
              "refused=503");
#endif
}

// The threads of this process, by the kernel's task number.
std::set<std::string> tasks() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(e.path().filename().string());
  }
  return ids;
}

// shutdown() returns once the connection threads have ended, not merely counted themselves out:
// one that still runs when the process ends can crash it. Sixteen kept-alive connections, ended
// at once by the shutdown, in rounds, as a thread that lingers does so only for a moment.
TEST(HttpServerLinux, ShutdownReturnsOnceEveryConnectionThreadHasEnded) {
  for (int round = 0; round < 20; ++round) {
    net::HttpServer server([](const net::HttpRequest&, net::HttpResponse& w) { w.body = "ok"; });
    auto l = net::listenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l) << l.error().message();
    const std::string addr = net::localAddress(*l);
    const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
    const std::set<std::string> before = tasks();
    std::promise<std::string> serveTask;
    std::thread serving([&, sock = std::move(*l)]() mutable {
      serveTask.set_value(std::to_string(gettid()));
      (void)server.serve(std::move(sock));
    });
    const std::string serveId = serveTask.get_future().get();
    std::vector<net::Socket> conns;
    for (int i = 0; i < 16; ++i) {
      conns.push_back(test::connectLoopback(port));
      ASSERT_TRUE(net::sendAll(conns.back(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 1000));
      char reply[256];
      ASSERT_GT(net::recvSome(conns.back(), reply, sizeof reply, 2000), 0);
    }
    server.shutdown();
    std::vector<std::string> left;
    for (const auto& id : tasks()) {
      if (!before.count(id) && id != serveId) left.push_back(id);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "round " << round;
    serving.join();
  }
}

}  // namespace
}  // namespace tv
