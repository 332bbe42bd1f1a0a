// The engine running the stand-in proxy core: start, watcher, reconnection loop and stop.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "engine/engine.h"
#include "engine/process.h"
#include "support/fake_core.h"
#include "support/log_watch.h"
#include "support/netns.h"
#include "support/proc_util.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

std::string retryLine(int n) {
  return "اتصال قطع شد؛ تلاش مجدد خودکار (" + std::to_string(n) + ")…";
}
const std::string reconnected = "اتصال مجدد برقرار شد ✅";
const std::string attemptFailed = "تلاش مجدد ناموفق بود";
const std::string gaveUp = "اتصال مجدد خودکار ممکن نشد";
const std::string secret = "engine-test-secret";

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in listens on the fixed port 9191: every test gets a network of its own.
    TV_NEEDS(test::enterPrivateNetwork(), "needs a network namespace of its own");
    ASSERT_TRUE(makeDirs(tmp.file("bin")));
    auto core = test::unpackFakeCore(tmp.file("bin"));
    ASSERT_TRUE(core) << core.error().message();
    fakeCore = *core;
    work = tmp.file("Tarvelin");
    doc = test::fakeCoreDocument(joinPath(work, "rules"), secret);
    useCore("");
  }
  void TearDown() override {
    engine.reset();
    EXPECT_EQ(test::childProcesses(), std::vector<long>{}) << "a child process was left behind";
  }

  // From the next start on, the engine runs the stand-in with these environment entries. A
  // wrapper script per behaviour, so this process's environment, which the engine's tasks read
  // while they spawn, never changes under them.
  void useCore(const std::string& env) {
    const std::string path = tmp.file("bin/core-" + std::to_string(wrappers++));
    ASSERT_TRUE(
        writeFileAtomic(path, "#!/bin/sh\nexec env " + env + " '" + fakeCore + "' \"$@\"\n", 0755));
    std::lock_guard lock(coreMu);
    corePath = path;
  }
  void useMissingCore() {
    std::lock_guard lock(coreMu);
    corePath = tmp.file("bin/no-such-core");
  }

  Engine& makeEngine(std::vector<std::chrono::milliseconds> waits = {1h}) {
    EngineOptions options;
    options.dir = work;
    options.corePath = [this] {
      std::lock_guard lock(coreMu);
      return corePath;
    };
    options.reconnectWaits = std::move(waits);
    engine = newEngine(std::move(options));
    return *engine;
  }

  bool snapIs(bool connected, const std::string& id, const std::string& name) {
    const auto s = engine->snapshot();
    return s->connected == connected && s->serverID == id && s->serverName == name;
  }
  bool coreAnswers(const std::string& withSecret = secret) {
    return test::eventually(
        [&] {
          return test::rawRequest(9191,
                                  "GET /connections HTTP/1.1\r\nHost: 127.0.0.1:9191\r\n"
                                  "Authorization: Bearer " +
                                      withSecret + "\r\nConnection: close\r\n\r\n",
                                  2000)
                     .status == 200;
        },
        5s);
  }
  std::string file(const std::string& name) {
    auto r = readFile(joinPath(work, name));
    return r ? *r : "<unreadable>";
  }
  bool logsAre(const Lines& want, std::chrono::milliseconds limit = 10s) {
    return test::eventually([&] { return log.messages() == want; }, limit);
  }

  test::TempDir tmp;
  std::string fakeCore;
  std::string work;
  Json doc;
  std::mutex coreMu;
  std::string corePath;
  int wrappers = 0;
  test::LogWatch log;
  std::unique_ptr<Engine> engine;
};

TEST_F(EngineTest, StartsTheCoreOnTheDocument) {
  makeEngine();
  ASSERT_TRUE(writeFileAtomic(joinPath(work, "box.log"), "output of the last run\n"));
  // A descriptor without close-on-exec, like a listening socket some library might open.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 3);
  ASSERT_EQ(listen(listener, 1), 0);

  ASSERT_TRUE(engine->start(doc, "v2ray-3", "Frankfurt"));
  EXPECT_TRUE(snapIs(true, "v2ray-3", "Frankfurt"));
  ASSERT_TRUE(coreAnswers());
  close(listener);

  const std::string config = file("config.json");
  EXPECT_EQ(parseJson(config), doc);
  // Two-space indentation, members in key order ("dns" is the first of them).
  EXPECT_EQ(config.rfind("{\n  \"dns\": {\n    \"final\": \"remote\",", 0), 0u) << config;
  struct stat st {};
  ASSERT_EQ(stat(joinPath(work, "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The core's own output, in a box.log emptied at the start; it ran in the work folder with
  // the full config path and nothing but its standard streams.
  const std::string box = file("box.log");
  EXPECT_EQ(box.find("output of the last run"), std::string::npos) << box;
  EXPECT_NE(box.find("run -c " + joinPath(work, "config.json") + " -D " + work + "\n"),
            std::string::npos)
      << box;
  EXPECT_NE(box.find("started in " + work + "\n"), std::string::npos) << box;
  EXPECT_NE(box.find("descriptors: 0 1 2\n"), std::string::npos) << box;
  EXPECT_EQ(test::childProcesses().size(), 1u);
  EXPECT_EQ(log.messages(), Lines{});
}

struct FailCase {
  const char* name;
  std::function<void()> breakIt;
  std::string wantInError;
};

TEST_F(EngineTest, FailedStartLeavesTheEngineIdle) {
  const FailCase cases[] = {
      {"core missing", [this] { useMissingCore(); }, "no-such-core"},
      {"config.json can't be written",
       [this] {
         ASSERT_TRUE(removeFile(joinPath(work, "config.json")));
         ASSERT_TRUE(makeDirs(joinPath(work, "config.json")));
       },
       "config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeEngine();
    useCore("");
    ASSERT_TRUE(engine->start(doc, "v2ray-1", "Amsterdam"));
    ASSERT_TRUE(coreAnswers());
    c.breakIt();
    const Status st = engine->start(doc, "v2ray-2", "Paris");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find(c.wantInError), std::string::npos) << st.error().message();
    // The running connection was torn down first, and its watcher changes nothing.
    EXPECT_TRUE(snapIs(false, "", ""));
    EXPECT_EQ(test::childProcesses(), std::vector<long>{});
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(snapIs(false, "", ""));
    EXPECT_EQ(log.messages(), Lines{});
    engine.reset();
    std::filesystem::remove_all(joinPath(work, "config.json"));
  }
}

TEST_F(EngineTest, DroppedCoreKeepsIdAndNameAndStartsTheLoop) {
  useCore("TARVELIN_FAKE_CORE_EXIT_AFTER_MS=300");
  makeEngine({1h});
  ASSERT_TRUE(engine->start(doc, "wg-2", "Tokyo"));
  ASSERT_TRUE(test::eventually([&] { return snapIs(false, "wg-2", "Tokyo"); }));
  EXPECT_TRUE(logsAre({retryLine(1)}));
  EXPECT_TRUE(test::eventually([] { return test::childProcesses().empty(); }));

  // The loop waits an hour; a stop ends it, and the engine goes away without waiting.
  engine->stop();
  EXPECT_TRUE(snapIs(false, "", ""));
  const auto before = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(log.messages(), Lines{retryLine(1)});
}

TEST_F(EngineTest, StopDuringTheWaitEndsTheLoopWithoutAnotherLine) {
  useCore("TARVELIN_FAKE_CORE_EXIT_AFTER_MS=200");
  makeEngine({1s, 1s});
  ASSERT_TRUE(engine->start(doc, "v2ray-7", "Oslo"));
  ASSERT_TRUE(logsAre({retryLine(1)}));
  engine->stop();
  // Well past the wait: no attempt was made and nothing more was logged.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(log.messages(), Lines{retryLine(1)});
  EXPECT_TRUE(snapIs(false, "", ""));
  EXPECT_EQ(test::childProcesses(), std::vector<long>{});
}

TEST_F(EngineTest, ReconnectionRestartsTheSameConnection) {
  useCore("TARVELIN_FAKE_CORE_EXIT_AFTER_MS=300");
  makeEngine({200ms});
  ASSERT_TRUE(engine->start(doc, "v2ray-4", "Vienna"));
  const auto firstCore = test::childProcesses();
  ASSERT_EQ(firstCore.size(), 1u);
  // The retry runs a core that stays.
  useCore("");
  ASSERT_TRUE(logsAre({retryLine(1), reconnected}));
  EXPECT_TRUE(snapIs(true, "v2ray-4", "Vienna"));
  EXPECT_TRUE(coreAnswers());
  EXPECT_EQ(parseJson(file("config.json")), doc);
  const auto secondCore = test::childProcesses();
  ASSERT_EQ(secondCore.size(), 1u);
  EXPECT_NE(secondCore, firstCore);
}

TEST_F(EngineTest, FifthFailedAttemptLogsTheFinalLineOnce) {
  useCore("TARVELIN_FAKE_CORE_EXIT_AFTER_MS=200");
  const std::vector<std::chrono::milliseconds> waits = {50ms, 100ms, 150ms, 200ms, 250ms};
  makeEngine(waits);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->start(doc, "v2ray-9", "Madrid"));
  useMissingCore();

  Lines want;
  for (int n = 1; n <= 5; ++n) {
    want.push_back(retryLine(n));
    want.push_back(attemptFailed);
  }
  want.push_back(gaveUp);
  ASSERT_TRUE(logsAre(want)) << ::testing::PrintToString(log.messages());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms + 750ms);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(log.messages(), want);
  // Every failed attempt went through the teardown, which empties id and name.
  EXPECT_TRUE(snapIs(false, "", ""));
}

TEST_F(EngineTest, CoreThatExitsAtOnceKeepsTheLoopGoing) {
  useCore("TARVELIN_FAKE_CORE_FAIL_START=1");
  makeEngine({100ms, 1h});
  ASSERT_TRUE(engine->start(doc, "v2ray-5", "Rome"));
  // Each start succeeds, the core ends, and a new loop begins at attempt 1. (The new core's
  // watcher may log its first line just before the old loop logs its success.)
  const auto successes = [&] {
    const Lines seen = log.messages();
    return std::count(seen.begin(), seen.end(), reconnected);
  };
  ASSERT_TRUE(test::eventually([&] { return successes() >= 3; }));
  engine->stop();
  const Lines seen = log.messages();
  EXPECT_EQ(seen.front(), retryLine(1));
  for (const auto& line : seen) {
    EXPECT_TRUE(line == retryLine(1) || line == reconnected) << line;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log.messages(), seen);
  EXPECT_TRUE(snapIs(false, "", ""));
  EXPECT_EQ(test::childProcesses(), std::vector<long>{});
}

TEST_F(EngineTest, StartingWhileRunningKillsOnlyTheOldCore) {
  LaunchOptions sleeper;
  sleeper.path = "/bin/sleep";
  sleeper.args = {"60"};
  auto bystander = ChildProcess::start(sleeper);
  ASSERT_TRUE(bystander);
  const long bystanderPid = (*bystander)->pid();
  auto cores = [&] {
    auto all = test::childProcesses();
    all.erase(std::remove(all.begin(), all.end(), bystanderPid), all.end());
    return all;
  };

  makeEngine({50ms});
  ASSERT_TRUE(engine->start(doc, "v2ray-1", "Berlin"));
  ASSERT_TRUE(coreAnswers());
  const auto oldCore = cores();
  ASSERT_EQ(oldCore.size(), 1u);

  Json other = test::fakeCoreDocument(joinPath(work, "rules"), "another-secret");
  ASSERT_TRUE(engine->start(other, "v2ray-2", "Warsaw"));
  // The old core had gone (and been collected) before the new one started, so the new one
  // finds the control port free.
  const auto newCore = cores();
  ASSERT_EQ(newCore.size(), 1u);
  EXPECT_NE(newCore, oldCore);
  EXPECT_TRUE(snapIs(true, "v2ray-2", "Warsaw"));
  EXPECT_TRUE(coreAnswers("another-secret"));
  EXPECT_FALSE((*bystander)->exited());

  // The old core's watcher found itself replaced: no reconnection, no change.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.messages(), Lines{});
  EXPECT_TRUE(snapIs(true, "v2ray-2", "Warsaw"));
  (*bystander)->kill();
  (*bystander)->wait();
}

TEST_F(EngineTest, StopWhenIdlePublishesAFreshIdleSnapshot) {
  makeEngine();
  const auto first = engine->snapshot();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(snapIs(false, "", ""));
  engine->stop();
  EXPECT_NE(engine->snapshot(), first);
  EXPECT_TRUE(snapIs(false, "", ""));
  // A stop does not stand in the way of the next start.
  ASSERT_TRUE(engine->start(doc, "v2ray-8", "Riga"));
  EXPECT_TRUE(snapIs(true, "v2ray-8", "Riga"));
  EXPECT_TRUE(coreAnswers());
  EXPECT_EQ(log.messages(), Lines{});
}

}  // namespace
}  // namespace tv
