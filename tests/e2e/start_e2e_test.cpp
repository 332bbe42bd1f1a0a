// The real tarvelin-dev as a user starts it, each test in a private network namespace.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/fs.h"
#include "base/json.h"
#include "support/built.h"
#include "support/child.h"
#include "support/local_server.h"
#include "support/netns.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
// Compared with the whole line that waitForLine finds for "Tarvelin", so a changed address, port
// or wording fails the test.
const std::string kReady = "Tarvelin is running. Open: http://127.0.0.1:8765/";

// Each test gets its own home and its own loopback, so the fixed port 8765 can't clash with a
// Tarvelin or another test running on the machine.
struct StartE2E : ::testing::Test {
  test::TempDir home;
  void SetUp() override { ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root"; }

  std::vector<std::string> envFor(const test::TempDir& d) {
    // workFile() depends on XDG_CONFIG_HOME being the folder's config directory; change both
    // together.
    return {"HOME=" + d.path(), "XDG_CONFIG_HOME=" + d.file("config"), "XDG_STATE_HOME=" + d.file("state")};
  }
  std::unique_ptr<test::Child> start(const std::vector<std::string>& args = {}) {
    return std::make_unique<test::Child>(test::devBin(), args, envFor(home));
  }
  std::string workFile(const std::string& name) { return home.file("config/Tarvelin/" + name); }
  // A log that can't be read counts as empty, so a search in it fails as an ordinary expectation
  // instead of dereferencing a failed read.
  std::string updateLog() { return readFile(workFile("update.log")).ok() ? *readFile(workFile("update.log")) : ""; }
};

// Records what reaches a stand-in for another program on port 8765.
struct PortHolder {
  std::mutex mu;
  std::vector<std::string> seen;
  // Declared last so that it is destroyed first: the handler uses mu and seen, which must outlive
  // the server.
  std::unique_ptr<test::LocalServer> srv;
  explicit PortHolder(std::string statusBody) {
    // The handler keeps this, so the holder has to stay at one address for as long as the server
    // runs.
    srv = std::make_unique<test::LocalServer>(
        [this, statusBody](const net::HttpRequest& r, net::HttpResponse& w) {
          {
            std::lock_guard l(mu);
            seen.push_back(r.method + " " + r.path);
          }
          // Only the status body tells the starting program who holds the port; every other path
          // gets the same plain success.
          w.body = r.path == "/api/status" ? statusBody : "{\"ok\":true}";
        },
        net::HttpServerOptions{}, 8765);
  }
  std::vector<std::string> requests() {
    std::lock_guard l(mu);
    return seen;
  }
};

TEST_F(StartE2E, FreshStartServesStatusAndEndsCleanly) {
  auto app = start();
  ASSERT_EQ(app->waitForLine("Tarvelin", 5s), kReady) << app->output();
  const auto r = test::pageRequest(8765, "GET", "/api/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(r.body,
            "{\"autoConnect\":false,\"bypass\":true,\"connected\":false,\"launchOnBoot\":false,"
            "\"loggedIn\":false,\"restoring\":false,\"server\":\"\",\"serverId\":\"\","
            "\"version\":\"1.0.0\"}\n");
  EXPECT_EQ(test::pageRequest(8765, "GET", "/").status, 200);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
  // Read only after the process has ended, since the closing line is written on the way out.
  const std::string log = updateLog();
  const auto started =
      log.find(sprintf("  === شروع Tarvelin build 67 (pid=%d, updated=false) ===\n", app->pid()));
  EXPECT_NE(started, std::string::npos) << log;
  // The end in order is the run's last line.
  const std::string ended = sprintf("  === پایان Tarvelin build 67 (pid=%d) ===\n", app->pid());
  // The size test comes first: with a log shorter than the expected line the subtraction would
  // wrap around and compare() would throw.
  EXPECT_TRUE(log.size() >= ended.size() && log.compare(log.size() - ended.size(), ended.size(), ended) == 0)
      << log;
  // Nothing else was written into the work folder for a user who did nothing.
  EXPECT_FALSE(fileExists(workFile("prefs.json")));
  EXPECT_FALSE(fileExists(workFile("session.dat")));
}

// The product carries the pinned proxy core and puts it into the work folder at start.
TEST_F(StartE2E, ProductCarriesThePinnedCore) {
#ifndef TARVELIN_PRODUCT_HAS_CORE
  TV_NEEDS(false, "the build carries no proxy core (scripts/build-core.sh needs Go)");
#endif
  test::Child app(test::productBin(), {}, envFor(home));
  ASSERT_EQ(app.waitForLine("Tarvelin", 10s), kReady) << app.output();
  const std::string core = workFile("sing-box");
  ASSERT_TRUE(fileExists(core));
  // Running the unpacked file shows that it is complete and executable, which its mere existence
  // would not.
  test::Child version(core, {"version"});
  EXPECT_EQ(version.wait(10s), 0);
  // rfind from position 0 is a prefix test. The newline belongs to the prefix, so a pinned 1.2.3
  // would not match a core reporting 1.2.30.
  EXPECT_EQ(version.output().rfind("sing-box version " TARVELIN_CORE_VERSION "\n", 0), 0u)
      << version.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(5s), 0);
}

TEST_F(StartE2E, SecondStartAsksTheRunningInstanceAndWritesNothing) {
  PortHolder first(R"({"version":"1.0.0"})");
  auto second = start();
  EXPECT_EQ(second->wait(5s), 0);
  // A status body with a version marks the holder as Tarvelin: one question is enough, then the
  // window is requested.
  EXPECT_EQ(first.requests(), (std::vector<std::string>{"GET /api/status", "POST /api/window/show"}));
  // Not even the folder may exist, so the port has to be settled before the work folder is made.
  EXPECT_FALSE(fileExists(home.file("config/Tarvelin")));
  EXPECT_EQ(second->output(), "");
}

TEST_F(StartE2E, SecondRealInstanceEndsAndLeavesTheFirstServing) {
  auto first = start();
  ASSERT_EQ(first->waitForLine("Tarvelin", 5s), kReady);
  // A home of its own, because the first instance has already filled the shared one and would hide
  // anything the second wrote.
  test::TempDir otherHome;
  test::Child second(test::devBin(), {}, envFor(otherHome));
  EXPECT_EQ(second.wait(5s), 0);
  EXPECT_FALSE(fileExists(otherHome.file("config/Tarvelin")));
  EXPECT_EQ(test::pageRequest(8765, "GET", "/api/status").status, 200);
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(5s), 0);
}

TEST_F(StartE2E, ForeignProgramOnThePortEndsTheStartQuietly) {
  PortHolder foreign(R"({"name":"something else"})");
  const auto t0 = std::chrono::steady_clock::now();
  auto app = start();
  EXPECT_EQ(app->wait(5s), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Five attempts have four gaps between them: 4 x 200 ms = 800 ms.
  EXPECT_GE(took, 800ms);  // five attempts, 200 ms apart
  EXPECT_LT(took, 2500ms);
  // No POST may appear: a holder whose status lacks a version is not asked to show a window.
  EXPECT_EQ(foreign.requests(), (std::vector<std::string>{"GET /api/status", "GET /api/status"}));
  EXPECT_EQ(app->output().find("Tarvelin is running"), std::string::npos);
}

TEST_F(StartE2E, UpdatedWaitsForTheOldProcessThenHandsOver) {
  test::Child old("/bin/sleep", {"1"});
  const auto t0 = std::chrono::steady_clock::now();
  auto app = start({"--updated", std::to_string(old.pid())});
  ASSERT_EQ(app->waitForLine("Tarvelin", 20s), kReady) << app->output();
  const auto took = std::chrono::steady_clock::now() - t0;
  // 1000 + 900 ms makes 1900 ms; the bound is 100 ms lower because the sleep began shortly before
  // t0 was taken.
  EXPECT_GE(took, 1800ms);  // the old process's second, then 900 ms
  EXPECT_LT(took, 5s);
  const std::string log = updateLog();
  const std::string pid = std::to_string(app->pid());
  const auto a = log.find("(pid=" + pid + ", updated=true) ===\n");
  const auto b = log.find("  نسخهٔ جدید اجرا شد (PID " + pid + ", build 67)؛ منتظر بستهشدن نسخهٔ قبلی (PID " +
                          std::to_string(old.pid()) + ")\n");
  const auto c = log.find("  نسخهٔ قبلی بسته شد؛ گرفتن پورت و باز کردن پنجره\n");
  EXPECT_NE(a, std::string::npos) << log;
  EXPECT_NE(b, std::string::npos) << log;
  EXPECT_NE(c, std::string::npos) << log;
  // A missing line gives npos, the largest value, so b < c would still hold without c; the
  // separate checks above catch that.
  EXPECT_TRUE(a < b && b < c) << log;
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

TEST_F(StartE2E, UpdatedHandOverCases) {
  struct Case {
    std::vector<std::string> args;
    // Whether the two hand-over lines are expected. The start line says updated=true in all three
    // cases, even when the pid is unusable or absent.
    bool handOver;
  } cases[] = {
      {{"--updated", "not-a-pid"}, false},
      {{"--updated"}, false},
      {{"--updated", "999999999"}, true},  // no such process: no wait, still the 900 ms pause
  };
  for (const auto& c : cases) {
    // A new home for each round, so the log holds this case's lines alone.
    test::TempDir d;
    const auto t0 = std::chrono::steady_clock::now();
    test::Child app(test::devBin(), c.args, envFor(d));
    ASSERT_EQ(app.waitForLine("Tarvelin", 5s), kReady);
    const auto took = std::chrono::steady_clock::now() - t0;
    const std::string log = *readFile(d.file("config/Tarvelin/update.log"));
    EXPECT_NE(log.find("updated=true) ===\n"), std::string::npos) << log;
    // Comparing the two booleans checks both ways: the line must be there with a hand-over and
    // must be absent without one.
    EXPECT_EQ(log.find("نسخهٔ جدید اجرا شد") != std::string::npos, c.handOver) << log;
    EXPECT_EQ(log.find("نسخهٔ قبلی بسته شد") != std::string::npos, c.handOver) << log;
    if (c.handOver) {
      EXPECT_GE(took, 900ms);
    }
    app.signal(SIGTERM);
    // The port has to be free again before the next case starts, as all the cases share one
    // network namespace.
    EXPECT_EQ(app.wait(5s), 0);
  }
}

TEST_F(StartE2E, UpdatedKeepsTryingThePortWhileTheOldInstanceReleasesIt) {
  auto holder = std::make_unique<PortHolder>(R"({"name":"old instance, going away"})");
  // "x" is no pid, so there is no old process to wait for and the attempts on the port begin at
  // once.
  auto app = start({"--updated", "x"});
  // An ordinary start gives up after about 800 ms, so being alive after 2 s shows that --updated
  // keeps trying.
  std::this_thread::sleep_for(2s);  // longer than five attempts would last
  // Destroying the holder stops its server and frees the port in the middle of the test.
  holder.reset();
  ASSERT_EQ(app->waitForLine("Tarvelin", 10s), kReady) << app->output();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

}  // namespace
}  // namespace tv
