#include "app/profile_refresher.h"

#include <gtest/gtest.h>

#include <atomic>

#include "account/tarvelin_client.h"
#include "support/https_fake.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::HttpsFake;

// A signed-in application whose profile endpoint answers {"n": <request number>} after delayMs.
class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::initHttpClient();
    api.on("/api/subscriber/me", [this](const FakeRequest&) {
      FakeReply r = FakeReply::json(200, profileBody(++served));
      r.delay = Millis(delayMs.load());
      return r;
    });
    TarvelinClientConfig cfg;
    cfg.apiBaseURLs = {api.url("/api")};
    cfg.profileBaseURLs = {api.url("/api")};
    cfg.transport.extraCAPem = ca.certPem();
    account->Token = "tok";
    account->Raw = {{"n", 0}};
    app.currentAccount = account;
    app.currentClient = std::make_shared<TarvelinClient>(cfg);
  }

  // Status polls at these clock readings (seconds); returns the profile requests made.
  void poll(double atSeconds) {
    now = std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(static_cast<long long>(atSeconds * 1000)));
    refresher.maybeRefreshMe(app, account);
  }
  Json raw() {
    std::lock_guard lock(app.stateMu);
    return account->Raw;
  }

  std::function<std::string(int)> profileBody = [](int n) {
    return "{\"n\":" + std::to_string(n) + "}";
  };
  std::atomic<int> served{0};
  std::atomic<long long> delayMs{0};  // read by the fake's connection threads
  test::TestCA ca;
  HttpsFake api{ca};
  test::TempDir dir;
  AppState app{dir.path()};
  std::shared_ptr<Account> account = std::make_shared<Account>();
  std::chrono::steady_clock::time_point now{};
  ProfileRefresher refresher{[this] { return now; }};
};

TEST_F(RefreshTest, AtMostOncePerTenSeconds) {
  struct Step {
    double at;
    int requestsAfter;
    int rawN;
  };
  const Step steps[] = {
      {100, 1, 1},    // the first poll is due
      {103, 1, 1},    // 3 s later: none
      {109.9, 1, 1},  // still within 10 s
      {110, 2, 2},    // 10 s after the last start: a new one
      {110.5, 2, 2}, {125, 3, 3},
  };
  for (const auto& s : steps) {
    poll(s.at);
    refresher.wait();
    EXPECT_EQ(api.requests("/api/subscriber/me"), s.requestsAfter) << "at " << s.at;
    EXPECT_EQ(raw(), Json({{"n", s.rawN}})) << "at " << s.at;
  }
}

TEST_F(RefreshTest, NeverTwoAtOnce) {
  delayMs = 400;
  poll(100);
  poll(130);  // due by the clock, but the first is still in flight
  refresher.wait();
  EXPECT_EQ(api.requests("/api/subscriber/me"), 1);
  EXPECT_EQ(raw(), Json({{"n", 1}}));
  poll(131);  // due and nothing in flight
  refresher.wait();
  EXPECT_EQ(api.requests("/api/subscriber/me"), 2);
}

TEST_F(RefreshTest, ResultsThatKeepTheOldProfile) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"empty object", "{}", 200},
      {"null", "null", 200},
      {"error status", R"({"n":99})", 500},
      {"not JSON", "oops", 200},
  };
  double t = 100;
  for (const auto& c : cases) {
    api.on("/api/subscriber/me",
           [c](const FakeRequest&) { return FakeReply::json(c.status, c.body); });
    poll(t += 20);
    refresher.wait();
    EXPECT_EQ(raw(), Json({{"n", 0}})) << c.name;
  }
  EXPECT_EQ(api.requests("/api/subscriber/me"), 4);
}

TEST_F(RefreshTest, LateResultAfterSignOutOrNewSignInIsDropped) {
  delayMs = 300;
  const auto other = std::make_shared<Account>();
  other->Raw = {{"other", true}};
  const std::function<void()> changes[] = {
      [&] { app.currentAccount = nullptr; },  // sign-out
      [&] { app.currentAccount = other; },    // another sign-in
  };
  double t = 100;
  for (const auto& change : changes) {
    poll(t += 20);
    {
      std::lock_guard lock(app.stateMu);
      change();
    }
    refresher.wait();
    EXPECT_EQ(raw(), Json({{"n", 0}}));
    EXPECT_EQ(other->Raw, Json({{"other", true}}));
  }
  EXPECT_EQ(api.requests("/api/subscriber/me"), 2);
}

TEST_F(RefreshTest, NoClientNoRefresh) {
  app.currentClient = nullptr;
  poll(100);
  refresher.wait();
  EXPECT_EQ(api.requests(), 0);
  // The skipped poll did not count as a refresh: with a client, the next poll is due at once.
  TarvelinClientConfig cfg;
  cfg.apiBaseURLs = {api.url("/api")};
  cfg.profileBaseURLs = {api.url("/api")};
  cfg.transport.extraCAPem = ca.certPem();
  app.currentClient = std::make_shared<TarvelinClient>(cfg);
  poll(101);
  refresher.wait();
  EXPECT_EQ(api.requests(), 1);
}

TEST_F(RefreshTest, ReturnsAtOnce) {
  delayMs = 1500;
  const auto start = std::chrono::steady_clock::now();
  poll(100);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  refresher.wait();
  EXPECT_EQ(raw(), Json({{"n", 1}}));
}

}  // namespace
}  // namespace tv
