// The stand-in proxy core as a Windows program: the core's command line, the control API on
// 127.0.0.1:9191 and the end on a console control event, as the engine drives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/process.h"
#include "net/socket.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

bool answers() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto r = test::rawRequest(
        9191, "GET /connections HTTP/1.1\r\nHost: 127.0.0.1:9191\r\nConnection: close\r\n\r\n",
        2000);
    if (r.status == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(WindowsFakeCore, ServesAndEndsOnCtrlBreakOrIsKilled) {
  const auto grace = 2s;
  struct Case {
    const char* name;
    const char* ignoreStop;
    const char* wantLine;
    int wantCode;
  } cases[] = {
      {"closes what it set up and ends", "0", "CTRL_BREAK received, closing", 0},
      {"stays on until killed", "1", "CTRL_BREAK ignored as asked", 1},
  };
  net::initSockets();
  // Only the shape of the command line matters here; the document's checks run on Linux.
  test::ScopedEnv ignoreConfig("TARVELIN_FAKE_CORE_IGNORE_CONFIG", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv ignoreStop("TARVELIN_FAKE_CORE_IGNORE_SIGTERM", c.ignoreStop);
    // Wine shares the machine's network: the port must be free for the core to start.
    {
      auto probe = net::listenTCP("127.0.0.1", 9191);
      ASSERT_TRUE(probe) << "127.0.0.1:9191: " << probe.error().message();
    }
    test::TempDir tmp;
    std::ofstream(tmp.file("config.json")) << "{}";
    LaunchOptions launch;
    launch.path = test::besideTests("tarvelin-fake-core.exe");
    launch.args = {"run", "-c", tmp.file("config.json"), "-D", tmp.path()};
    launch.workDir = tmp.path();
    launch.outputPath = tmp.file("box.log");
    auto started = ChildProcess::start(launch);
    ASSERT_TRUE(started) << started.error().message();
    auto p = *started;
    ASSERT_TRUE(answers()) << test::slurp(launch.outputPath);
    const std::string log = test::slurp(launch.outputPath);
    EXPECT_NE(log.find("descriptors: stdin=char stdout=file stderr=file"), std::string::npos)
        << log;

    if (!test::consoleBreakReachesAChild()) {
      GTEST_SKIP() << "this system delivers no console control event to a child's console (Wine "
                      "8 fails GenerateConsoleCtrlEvent on a console joined with AttachConsole)";
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(p->terminate(grace));
    const auto took = std::chrono::steady_clock::now() - t0;
    const int code = p->wait();
    const std::string out = test::slurp(launch.outputPath);
    EXPECT_EQ(code, c.wantCode) << out;
    EXPECT_NE(out.find(c.wantLine), std::string::npos) << out;
    if (c.wantCode == 0) {
      EXPECT_LT(took, grace);
    } else {
      EXPECT_GE(took, grace);
    }
    EXPECT_TRUE(net::listenTCP("127.0.0.1", 9191)) << "the control API's port stayed taken";
  }
}

}  // namespace
}  // namespace tv
