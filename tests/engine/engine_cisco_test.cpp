// The engine's Cisco path: how it runs, watches, reconnects and stops a tunnel. The tunnel
// itself is replaced by a recording double; the engine's own bookkeeping is what is tested.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "support/log_watch.h"
#include "support/proc_util.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class RecordingSession : public CiscoSession {
 public:
  void Close() override { ++closed; }
  std::atomic<int> closed{0};
};

class RecordingTunnel : public CiscoTunnel {
 public:
  void waitDone() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }
  void Stop() override {
    ++stops;
    if (duringStop) duringStop();
    finish();
  }
  std::pair<std::int64_t, std::int64_t> Counters() override { return {1200, 3400}; }
  // The tunnel ends by itself (the server closed it).
  void finish() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  std::atomic<int> stops{0};
  std::function<void()> duringStop;  // set before the tunnel is stopped

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct Calls {
  std::mutex mu;
  std::vector<std::string> connects;  // "host user password"
  std::vector<net::CancelToken> cancels;  // of each connect
  std::vector<std::shared_ptr<RecordingSession>> sessions;
  std::vector<std::shared_ptr<RecordingTunnel>> tunnels;
  std::string failConnect;  // error text of cstpConnect, "" to succeed
  std::string failTunnel;   // error text of startCiscoTunnel, "" to succeed
  std::function<void()> duringConnect;

  std::size_t tunnelCount() {
    std::lock_guard lock(mu);
    return tunnels.size();
  }
  std::shared_ptr<RecordingTunnel> tunnel(std::size_t i) {
    std::lock_guard lock(mu);
    return tunnels.at(i);
  }
};

class EngineCiscoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    engine.reset();
    EXPECT_EQ(test::childProcesses(), std::vector<long>{});
  }

  Engine& makeEngine(std::vector<std::chrono::milliseconds> waits = {20ms}) {
    EngineOptions options;
    options.dir = tmp.file("Tarvelin");
    options.reconnectWaits = std::move(waits);
    options.cisco.cstpConnect =
        [this](const std::string& host, const std::string& user, const std::string& password,
               const net::CancelToken& cancel) -> Result<std::shared_ptr<CiscoSession>> {
      std::function<void()> during;
      {
        std::lock_guard lock(calls.mu);
        calls.connects.push_back(host + " " + user + " " + password);
        calls.cancels.push_back(cancel);
        during = calls.duringConnect;
        if (!calls.failConnect.empty()) return Error(calls.failConnect);
      }
      if (during) during();
      if (cancel.cancelled()) return Error("sign-in canceled");
      auto s = std::make_shared<RecordingSession>();
      std::lock_guard lock(calls.mu);
      calls.sessions.push_back(s);
      return std::shared_ptr<CiscoSession>(s);
    };
    options.cisco.startCiscoTunnel =
        [this](const std::shared_ptr<CiscoSession>&) -> Result<std::shared_ptr<CiscoTunnel>> {
      std::lock_guard lock(calls.mu);
      if (!calls.failTunnel.empty()) return Error(calls.failTunnel);
      auto t = std::make_shared<RecordingTunnel>();
      calls.tunnels.push_back(t);
      return std::shared_ptr<CiscoTunnel>(t);
    };
    engine = newEngine(std::move(options));
    return *engine;
  }
  Status connect(std::uint64_t gen = 0) {
    return engine->startCiscoConn("vpn.example.test", "ali", "pa55", "cisco-1", "Istanbul", gen);
  }
  bool snapIs(bool connected, const std::string& id, const std::string& name) {
    const auto s = engine->snapshot();
    return s->connected == connected && s->serverID == id && s->serverName == name;
  }

  test::TempDir tmp;
  test::LogWatch log;
  Calls calls;
  std::unique_ptr<Engine> engine;
};

TEST_F(EngineCiscoTest, DroppedTunnelIsStoppedAndReconnected) {
  makeEngine({20ms});
  ASSERT_TRUE(connect());
  EXPECT_TRUE(snapIs(true, "cisco-1", "Istanbul"));
  ASSERT_EQ(calls.tunnelCount(), 1u);
  EXPECT_EQ(engine->currentTunnel(), calls.tunnel(0));

  calls.tunnel(0)->finish();
  ASSERT_TRUE(test::eventually([&] { return calls.tunnelCount() == 2; }));
  EXPECT_TRUE(test::eventually([&] {
    return log.messages() == Lines{"اتصال قطع شد؛ تلاش مجدد خودکار (1)…", "اتصال مجدد برقرار شد ✅"};
  }));
  EXPECT_TRUE(snapIs(true, "cisco-1", "Istanbul"));
  // The watcher stopped the tunnel that ended (restoring routes), and the retry signed in with
  // the same credentials.
  EXPECT_EQ(calls.tunnel(0)->stops, 1);
  EXPECT_EQ(calls.connects, (Lines{"vpn.example.test ali pa55", "vpn.example.test ali pa55"}));

  // A user's stop stops the tunnel; its watcher stops it once more, harmlessly, and no
  // reconnection follows.
  EXPECT_EQ(engine->currentTunnel(), calls.tunnel(1));
  engine->stop();
  EXPECT_TRUE(snapIs(false, "", ""));
  EXPECT_EQ(engine->currentTunnel(), nullptr);
  EXPECT_TRUE(test::eventually([&] { return calls.tunnel(1)->stops == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.tunnelCount(), 2u);
  EXPECT_EQ(log.messages().size(), 2u);
}

// A connect right after a drop waits until the dropped tunnel has been cleaned up: the new one
// needs the adapter's name, and the old clean-up must not remove the new routes.
TEST_F(EngineCiscoTest, ConnectAfterADropWaitsForTheOldCleanUp) {
  makeEngine({5s});
  ASSERT_TRUE(connect());
  std::promise<void> release, entered;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> stopping{false};
  calls.tunnel(0)->duringStop = [&] {
    if (stopping.exchange(true)) return;
    entered.set_value();
    released.wait();
    stopping = false;
  };
  std::atomic<bool> connectedDuringStop{false};
  calls.duringConnect = [&] { connectedDuringStop = stopping.load(); };
  calls.tunnel(0)->finish();  // the server ends the tunnel
  entered.get_future().wait();
  auto user = std::async(std::launch::async, [&] { return connect(); });
  EXPECT_EQ(user.wait_for(300ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(user.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(user.get());
  EXPECT_FALSE(connectedDuringStop);
  EXPECT_TRUE(snapIs(true, "cisco-1", "Istanbul"));
  EXPECT_EQ(calls.tunnel(0)->stops, 1);
}

// A stop or a new connect does not wait for a slow sign-in (the engine's lock is held through it):
// the sign-in is cancelled and ends at once.
TEST_F(EngineCiscoTest, UserActionsCancelASlowSignIn) {
  makeEngine({5s});
  struct Case {
    const char* name;
    std::function<Status()> act;
    bool connectedAfter;
  };
  const Case cases[] = {
      {"stop", [&] { engine->stop(); return Status(); }, false},
      {"another connect",
       [&] { return engine->startCiscoConn("vpn2.example.test", "ali", "pa55", "cisco-2", "Doha", 0); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t started = 0;
    {
      std::lock_guard lock(calls.mu);
      started = calls.connects.size();
    }
    // The sign-in runs until it is cancelled, or 10 s.
    std::unique_lock setLock(calls.mu);
    calls.duringConnect = [&] {
      net::CancelToken token;
      {
        std::lock_guard lock(calls.mu);
        token = calls.cancels.back();
      }
      for (int i = 0; i < 1000 && !token.cancelled(); ++i) std::this_thread::sleep_for(10ms);
    };
    setLock.unlock();
    auto pending = std::async(std::launch::async, [&] { return connect(); });
    ASSERT_TRUE(test::eventually([&] {
      std::lock_guard lock(calls.mu);
      return calls.connects.size() == started + 1;
    }));
    setLock.lock();
    calls.duringConnect = nullptr;  // the new connect of the second case goes through
    setLock.unlock();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.act());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    const Status first = pending.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "sign-in canceled");
    EXPECT_EQ(engine->snapshot()->connected, c.connectedAfter);
    engine->stop();
  }
}

TEST_F(EngineCiscoTest, FailuresComeBackUnchangedAndLeaveTheEngineIdle) {
  struct Case {
    const char* name;
    std::string failConnect, failTunnel;
    int wantClosedSessions;
  };
  const Case cases[] = {
      {"sign-in fails", "نام کاربری یا رمز عبور Cisco نادرست است", "", 0},
      {"tunnel set-up fails", "", "ساخت آداپتور ناموفق بود", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeEngine();
    ASSERT_TRUE(connect());  // a connection that the failing one replaces
    {
      std::lock_guard lock(calls.mu);
      calls.failConnect = c.failConnect;
      calls.failTunnel = c.failTunnel;
      calls.sessions.clear();
    }
    const Status st = connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.failConnect + c.failTunnel);
    EXPECT_TRUE(snapIs(false, "", ""));
    EXPECT_GE(calls.tunnel(calls.tunnelCount() - 1)->stops, 1);
    int closed = 0;
    for (const auto& s : calls.sessions) closed += s->closed;
    EXPECT_EQ(closed, c.wantClosedSessions);
    engine.reset();
    std::lock_guard lock(calls.mu);
    calls.failConnect.clear();
    calls.failTunnel.clear();
  }
  EXPECT_EQ(log.messages(), Lines{});
}

TEST_F(EngineCiscoTest, OvertakenReconnectionChangesNothing) {
  makeEngine();
  ASSERT_TRUE(connect());
  // A retry of a connection from another generation: no sign-in, no teardown.
  ASSERT_TRUE(connect(/*gen=*/41));
  EXPECT_EQ(calls.connects.size(), 1u);
  EXPECT_TRUE(snapIs(true, "cisco-1", "Istanbul"));
  EXPECT_EQ(calls.tunnel(0)->stops, 0);
}

TEST_F(EngineCiscoTest, SnapshotIsReadableWhileASignInHoldsTheEngine) {
  makeEngine();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  calls.duringConnect = [&] {
    entered.set_value();
    released.wait();
  };
  auto pending = std::async(std::launch::async, [&] { return connect(); });
  entered.get_future().wait();
  // The engine's lock is held through the sign-in; readers don't need it.
  auto reader = std::async(std::launch::async, [&] { return engine->snapshot(); });
  EXPECT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(reader.get()->connected);
  release.set_value();
  EXPECT_TRUE(pending.get());
  EXPECT_TRUE(snapIs(true, "cisco-1", "Istanbul"));
}

TEST_F(EngineCiscoTest, CountersAreReadWithoutTheEnginesLock) {
  makeEngine();
  ASSERT_TRUE(connect());
  // A stop whose teardown is slow holds the engine's lock while the snapshot still says
  // connected: the statistics must still get the counters at once.
  std::promise<void> release, entered;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once{false};
  calls.tunnel(0)->duringStop = [&] {
    if (once.exchange(true)) return;  // the watcher's second Stop
    entered.set_value();
    released.wait();
  };
  auto stopping = std::async(std::launch::async, [&] { engine->stop(); });
  entered.get_future().wait();
  auto reader = std::async(std::launch::async, [&] {
    auto tunnel = engine->currentTunnel();
    return tunnel ? tunnel->Counters() : std::pair<std::int64_t, std::int64_t>{-1, -1};
  });
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(reader.get(), (std::pair<std::int64_t, std::int64_t>{1200, 3400}));
  release.set_value();
  stopping.get();
  EXPECT_EQ(engine->currentTunnel(), nullptr);
  // The watcher's second Stop reaches duringStop, which uses this test's locals: let it pass first.
  ASSERT_TRUE(test::eventually([&] { return calls.tunnel(0)->stops == 2; }));

  // The same through a slow sign-in: the reading never waits.
  std::promise<void> release2, entered2;
  std::shared_future<void> released2 = release2.get_future().share();
  calls.duringConnect = [&] {
    entered2.set_value();
    released2.wait();
  };
  auto pending = std::async(std::launch::async, [&] { return connect(); });
  entered2.get_future().wait();
  auto reader2 = std::async(std::launch::async, [&] { return engine->currentTunnel(); });
  ASSERT_EQ(reader2.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(reader2.get(), nullptr);
  release2.set_value();
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(engine->currentTunnel(), calls.tunnel(1));
}

TEST(EngineCiscoUnavailable, ConnectWithoutTunnelSupportIsAnError) {
  test::TempDir tmp;
  EngineOptions options;
  options.dir = tmp.file("Tarvelin");
  auto engine = newEngine(std::move(options));
  const Status st = engine->startCiscoConn("h", "u", "p", "cisco-2", "Doha", 0);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().message().empty());
  EXPECT_FALSE(engine->snapshot()->connected);
}

}  // namespace
}  // namespace tv
