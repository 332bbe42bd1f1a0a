#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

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

}  // namespace
}  // namespace tv
