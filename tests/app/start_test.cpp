#include "app/start.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fs.h"
#include "engine/engine.h"
#include "net/http_server.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Runs in the death test's own process: a core that records how it was ended, then a local
// server whose listener fails at once (accepting on a socket that was never set to listen fails
// as on a listener the system took away).
[[noreturn]] void serveOnABrokenListener(const test::TempDir& home) {
  const std::string core = home.file("core.sh");
  (void)writeFileAtomic(core,
                        "#!/bin/sh\n"
                        "trap 'echo asked to end > \"$5/core-ended\"; exit 0' TERM\n"
                        "echo > \"$5/core-ready\"\n"
                        "while :; do sleep 0.05; done\n",
                        0755);
  EngineOptions options;
  options.dir = home.file("config/Tarvelin");
  options.corePath = [core] { return core; };
  auto engine = newEngine(std::move(options));
  if (Status st = engine->start(Json::object(), "v2ray-0", "Frankfurt"); !st) {
    std::fprintf(stderr, "core not started: %s\n", st.error().message().c_str());
    std::_Exit(2);
  }
  for (int i = 0; !fileExists(home.file("config/Tarvelin/core-ready")); ++i) {
    if (i == 500) std::_Exit(3);
    std::this_thread::sleep_for(10ms);
  }
  net::HttpServer server([](const net::HttpRequest&, net::HttpResponse&) {});
  serveLocalAPI(server, net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), *engine);
}

TEST(StartDeathTest, ADeadLocalServerIsLoggedAndEndsTheProgramAfterItsCore) {
  // Forked, not re-run: the statement writes below this run's temporary folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir home;
  test::ScopedEnv config(test::kConfigHomeVar, home.file("config"));
  const std::string line =
      "خطا: سرور محلی از کار افتاد و برنامه بسته میشود: accept: Invalid argument";
  EXPECT_EXIT(serveOnABrokenListener(home), ::testing::ExitedWithCode(1), line);

  const auto updateLog = readFile(home.file("config/Tarvelin/update.log"));
  ASSERT_TRUE(updateLog);
  EXPECT_NE(updateLog->find("  " + line + "\n"), std::string::npos) << *updateLog;
  // The core was asked to end, not left running after the program.
  const auto ended = readFile(home.file("config/Tarvelin/core-ended"));
  EXPECT_TRUE(ended && *ended == "asked to end\n");
}

}  // namespace
}  // namespace tv
