/*
 * Tests how a chosen server ID becomes a connection attempt, how the fastest server is picked and
 * how startup auto-connect behaves. The fixture supplies canned latencies and an engine whose core
 * path doesn't exist, so no test opens a real connection. Results are checked through the returned
 * status, the log, the preferences and the engine's snapshot.
 */
#include "engine/connect.h"

#include <gtest/gtest.h>

#include "logging/log.h"
#include "support/test_util.h"

namespace tv {
namespace {

struct ConnectFixture : ::testing::Test {
  test::TempDir dir;
  // Must stay declared after dir: members initialise in declaration order, and this one uses dir's
  // path.
  Prefs prefs{dir.file("prefs.json"), nullptr};
  std::unique_ptr<Engine> engine;
  Latencies latencies;

  void SetUp() override {
    EngineOptions o;
    o.dir = dir.path();
    o.corePath = [] { return std::string("/nonexistent/core"); };
    engine = newEngine(o);
  }
  ConnectDeps deps() {
    ConnectDeps d{*engine, prefs};
    // Reads latencies when called, so a test may change them after building its deps.
    d.ping = [this](const std::vector<Server>&) { return latencies; };
    d.switchPause = std::chrono::milliseconds(0);
    return d;
  }
  static Account account() {
    Account a;
    a.Username = "ali";
    a.Password = "pw";
    Server proxy{"v2ray-0", "NoOutbound", "vless", nullptr, "", "", "", ""};
    Server wg{"wg-1", "WG", "wireguard", nullptr, "[Interface]\n", "", "", ""};
    a.Servers = {proxy, wg};
    return a;
  }
};

TEST_F(ConnectFixture, FailuresAsTheUserSeesThem) {
  auto d = deps();
  const Account a = account();
  auto r = connectServerID(d, a, "v2ray-7");
  EXPECT_EQ(r.server, nullptr);
  EXPECT_EQ(r.status.error().message(), "سرور یافت نشد");

  // The ID is known but the server has no outbound, so the server comes back together with an
  // error.
  r = connectServerID(d, a, "v2ray-0");
  ASSERT_NE(r.server, nullptr);
  EXPECT_EQ(r.server->ID, "v2ray-0");
  EXPECT_EQ(r.status.error().message(), "این سرور پشتیبانی نمیشود");
  EXPECT_EQ(getLogs().back().substr(10), "اتصال به «NoOutbound» (vless)…");

  // The core can't be started: the engine's error, wrapped; nothing remembered.
  r = connectServerID(d, a, "wg-1");
  ASSERT_NE(r.server, nullptr);
  EXPECT_EQ(r.status.error().message().rfind("اجرای موتور ناموفق: ", 0), 0u) << r.status.error().message();
  // The message starts at byte 10, after the log line's prefix.
  EXPECT_EQ(getLogs().back().rfind("خطای موتور: ") , 10u);
  EXPECT_EQ(prefs.getLastServer(), "");
  EXPECT_FALSE(engine->snapshot()->connected);
}

TEST_F(ConnectFixture, FastestServerIgnoresUnreachableOnes) {
  struct Case {
    Latencies in;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"a", -1}, {"b", -1}}, ""},
      {{{"a", -1}, {"b", 120}, {"c", 35}}, "c"},
      {{{"a", 0}, {"b", 1}}, "a"},
  };
  for (const auto& c : cases) {
    latencies = c.in;
    EXPECT_EQ(fastestServerID(deps(), account().Servers), c.want);
  }
}

TEST_F(ConnectFixture, AutoConnectWithNothingReachableDoesNothing) {
  latencies = {{"v2ray-0", -1}, {"wg-1", -1}};
  prefs.setLastServer("gone-3");
  // Compared by count, since the log may already hold lines from earlier tests.
  const auto before = getLogs().size();
  auto d = deps();
  autoConnectStartup(d, account());
  EXPECT_EQ(getLogs().size(), before);
  EXPECT_FALSE(engine->snapshot()->connected);
}

}  // namespace
}  // namespace tv
