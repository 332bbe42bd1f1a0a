// Signing in, restoring the sign-in at the next start and signing out, as a user does it, with
// tarvelin-dev against the fake service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "support/fake_service.h"
#include "support/child.h"
#include "support/netns.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

struct AccountE2E : ::testing::Test, test::AppHome {
  std::unique_ptr<test::FakeService> service;

  void SetUp() override {
    const test::TestCA& ca = test::processCA();
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    service = std::make_unique<test::FakeService>(ca);
    service->links = {
        "vless://0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e@127.0.0.1:8443?security=tls&sni=a.example#Frankfurt",
        "not a link",
        "trojan://secret@127.0.0.1:9443#Paris",
    };
    service->wgPeers = Json::array({{{"server_name", "WG-1"}, {"config", test::wgConfigText(51820)}}}).dump();
    service->ciscoPeers = R"([{"server":"127.0.0.1:4443","username":"","password":""}])";
  }

  std::string sessionFile() { return home.file("config/Tarvelin/session.dat"); }

  // A run that signs in and ends, leaving the sign-in saved for the next start.
  void saveSignIn() {
    auto app = start();
    int status = 0;
    call("POST", "/api/login", Json({{"username", service->user}, {"password", service->pass}}).dump(),
         &status);
    ASSERT_EQ(status, 200);
    app->signal(SIGTERM);
    ASSERT_EQ(app->wait(5s), 0);
  }
  // The status once the restore of the saved sign-in has ended (10 s at most).
  Json statusAfterRestore() {
    Json st = call("GET", "/api/status");
    for (int i = 0; i < 100 && st["restoring"] == true; ++i) {
      std::this_thread::sleep_for(100ms);
      st = call("GET", "/api/status");
    }
    return st;
  }
};

TEST_F(AccountE2E, SignInRestoreAndSignOut) {
  auto app = start();
  int status = 0;
  // Wrong password: the service's refusal as the user reads it; nothing is saved.
  Json r = call("POST", "/api/login", R"({"username":"ali","password":"wrong"})", &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(r, Json({{"error", "نام کاربری یا رمز عبور اشتباه است"}}));
  EXPECT_FALSE(fileExists(sessionFile()));

  r = call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(), &status);
  ASSERT_EQ(status, 200) << r;
  const Json servers = Json::parse(R"([
    {"id":"v2ray-0","name":"Frankfurt","protocol":"vless"},
    {"id":"v2ray-1","name":"Paris","protocol":"trojan"},
    {"id":"wg-0","name":"WG-1","protocol":"wireguard"},
    {"id":"cisco-0","name":"Cisco","protocol":"cisco"}])");
  EXPECT_EQ(r["username"], "ali");
  EXPECT_EQ(r["servers"], servers);
  EXPECT_EQ(r["raw"]["plan"], "gold");

  Json st = call("GET", "/api/status");
  EXPECT_EQ(st["loggedIn"], true);
  EXPECT_EQ(st["account"]["servers"], servers);
  // The sign-in is saved, readable by the user alone and not in the clear.
  struct stat sb{};
  ASSERT_EQ(stat(sessionFile().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  const std::string saved = *readFile(sessionFile());
  EXPECT_EQ(saved.find("ali"), std::string::npos);
  EXPECT_EQ(saved.find(service->pass), std::string::npos);

  // Next start: the saved sign-in is restored in the background.
  app->signal(SIGTERM);
  ASSERT_EQ(app->wait(5s), 0);
  service->loginDelayMs = 1500;
  app = start();
  st = call("GET", "/api/status");
  EXPECT_EQ(st["restoring"], true);
  EXPECT_EQ(st["loggedIn"], false);
  st = statusAfterRestore();
  EXPECT_EQ(st["restoring"], false);
  EXPECT_EQ(st["loggedIn"], true);
  EXPECT_EQ(st["account"]["servers"], servers);

  // Sign out: the saved sign-in is gone; preferences stay.
  EXPECT_EQ(call("POST", "/api/logout"), Json({{"ok", true}}));
  EXPECT_FALSE(fileExists(sessionFile()));
  st = call("GET", "/api/status");
  EXPECT_EQ(st["loggedIn"], false);
  EXPECT_FALSE(st.contains("account"));
  EXPECT_EQ(call("POST", "/api/ping", "", &status), Json({{"error", "ابتدا وارد شوید"}}));
  EXPECT_EQ(status, 401);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

TEST_F(AccountE2E, FailedRestoreKeepsTheSavedSignIn) {
  ASSERT_NO_FATAL_FAILURE(saveSignIn());
  const std::string saved = *readFile(sessionFile());
  service->pass = "changed";  // the service no longer accepts the saved password
  auto app = start();
  const Json st = statusAfterRestore();
  EXPECT_EQ(st["loggedIn"], false);
  EXPECT_EQ(*readFile(sessionFile()), saved);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

// The user's own sign-out or sign-in while the saved one is still being restored wins: the slow
// restore's result is dropped, instead of signing the user in again or replacing the account.
TEST_F(AccountE2E, UserActionDuringARestoreWins) {
  ASSERT_NO_FATAL_FAILURE(saveSignIn());
  const auto restoreSettled = [&] {
    statusAfterRestore();
    std::this_thread::sleep_for(300ms);  // the restore's last step, after its flag
    return call("GET", "/api/status");
  };
  int status = 0;

  // A sign-out during the restore.
  service->loginDelayMs = 1500;
  auto app = start();
  ASSERT_EQ(call("GET", "/api/status")["restoring"], true);
  EXPECT_EQ(call("POST", "/api/logout"), Json({{"ok", true}}));
  Json st = restoreSettled();
  EXPECT_EQ(st["restoring"], false);
  EXPECT_EQ(st["loggedIn"], false) << st;
  EXPECT_FALSE(fileExists(sessionFile()));
  app->signal(SIGTERM);
  ASSERT_EQ(app->wait(5s), 0);

  // A sign-in as another user during the restore, which answers first: the restore of the saved
  // user that ends later changes nothing.
  service->loginDelayMs = 0;
  ASSERT_NO_FATAL_FAILURE(saveSignIn());
  service->loginDelayMs = 2000;
  app = start();
  ASSERT_EQ(call("GET", "/api/status")["restoring"], true);
  // The service judges each sign-in as it arrives: the restore's, already there, is for ali.
  service->loginDelayMs = 0;
  service->user = "reza";
  Json r = call("POST", "/api/login", Json({{"username", "reza"}, {"password", service->pass}}).dump(), &status);
  ASSERT_EQ(status, 200) << r;
  EXPECT_EQ(r["username"], "reza");
  st = restoreSettled();
  EXPECT_EQ(st["loggedIn"], true);
  EXPECT_EQ(st["account"]["username"], "reza") << st;
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

TEST_F(AccountE2E, PingMeasuresTheAccountsServers) {
  auto app = start();
  int status = 0;
  call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(), &status);
  ASSERT_EQ(status, 200);
  // Only the Trojan server's port (9443) has a listener in this namespace.
  const Json r = call("POST", "/api/ping", "", &status);
  EXPECT_EQ(status, 200);
  ASSERT_TRUE(r["latencies"].is_object()) << r;
  EXPECT_GE(r["latencies"]["v2ray-1"].get<int>(), 0);
  EXPECT_EQ(r["latencies"]["v2ray-0"], -1);
  EXPECT_EQ(r["latencies"]["wg-0"], -1);
  EXPECT_EQ(r["latencies"]["cisco-0"], -1);
  EXPECT_EQ(r["latencies"].size(), 4u);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

}  // namespace
}  // namespace tv
