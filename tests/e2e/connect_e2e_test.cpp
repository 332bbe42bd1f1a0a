// Connecting through the proxy core as a user does it: tarvelin-dev carries the stand-in core
// as its proxy-core image, the fake service lists the servers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "support/fake_service.h"
#include "support/netns.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Direct children of a process, whichever of its threads started them.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  // The children file of a task lists only what that thread started, hence the walk over all
  // tasks. With ec, a process that has already gone gives an empty list instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t c; in >> c;) out.push_back(c);
  }
  return out;
}

// Both tests and helpers talk to the program through AppHome, while the fakes live in the fixture
// and so outlast each run of the program within a test.
struct ConnectE2E : ::testing::Test, test::AppHome {
  std::unique_ptr<test::FakeService> service;
  std::unique_ptr<test::HttpsFake> geo, addr;

  void SetUp() override {
    const test::TestCA& ca = test::processCA();
    // This comes before the fakes are built because a socket belongs to the namespace it is
    // created in: their fixed ports must be bound where the program will look for them. A failure
    // here makes gtest skip the test body.
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    service = std::make_unique<test::FakeService>(ca);
    // The VLESS server's port has a listener (the second API fake), so it measures fastest.
    service->links = {"vless://0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e@127.0.0.1:9442?security=tls&sni=a.example#Frankfurt"};
    // With one link and one peer the account has exactly two servers, v2ray-0 and wg-0, the ids
    // used below.
    service->wgPeers = Json::array({{{"server_name", "WG-1"}, {"config", test::wgConfigText(51820)}}}).dump();
    test::FakeOptions g;
    g.port = 9461;
    geo = std::make_unique<test::HttpsFake>(test::HttpsFake::PlainHttp{}, g);
    // /api/exitip hands this on under other names: query becomes ip and countryCode becomes cc.
    geo->on("/json/", [](const test::FakeRequest&) {
      return test::FakeReply::json(
          200, R"({"status":"success","query":"203.0.113.7","city":"Frankfurt","country":"Germany","countryCode":"DE"})");
    });
    test::FakeOptions a;
    a.port = 9462;
    addr = std::make_unique<test::HttpsFake>(ca, a);
  }

  // The program must already be running. A failed assertion returns from this helper only, not
  // from the test that called it.
  void signIn() {
    int status = 0;
    call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(), &status);
    ASSERT_EQ(status, 200);
  }
};

// One run of the program goes through all stages, each starting from the state the one before
// left, so their order matters.
TEST_F(ConnectE2E, ConnectSwitchDropReconnectAndDisconnect) {
  auto app = start();
  signIn();
  int status = 0;
  // The core comes up with the written document.
  Json r = call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status);
  ASSERT_EQ(status, 200) << r;
  EXPECT_EQ(r, Json({{"connected", true}, {"server", "Frankfurt"}, {"serverId", "v2ray-0"}}));
  struct stat sb{};
  ASSERT_EQ(stat(workFile("config.json").c_str(), &sb), 0);
  // The document holds the control API's secret, so group and others must have no access.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  const Json doc = parseJson(*readFile(workFile("config.json"))).value();
  EXPECT_EQ(doc["experimental"]["clash_api"]["external_controller"], "127.0.0.1:9191");
  EXPECT_EQ(doc["experimental"]["clash_api"]["secret"].get<std::string>().size(), 64u);
  bool hasVless = false;
  // Type and tag must match on the same outbound; a VLESS outbound under another tag doesn't
  // count.
  for (const auto& o : doc["outbounds"]) hasVless = hasVless || (o["type"] == "vless" && o["tag"] == "proxy");
  EXPECT_TRUE(hasVless) << doc.dump(2);
  ASSERT_EQ(childrenOf(app->pid()).size(), 1u);

  // Totals grow while connected; the control API's secret is never shown.
  const Json s1 = call("GET", "/api/stats");
  std::this_thread::sleep_for(700ms);
  const Json s2 = call("GET", "/api/stats");
  EXPECT_EQ(s2["connected"], true);
  EXPECT_GT(s2["down"].get<long long>(), s1["down"].get<long long>()) << s1 << s2;
  EXPECT_GT(s2["downSpeed"].get<long long>(), 0) << s2;
  auto boxLog = readFile(workFile("box.log"));
  EXPECT_TRUE(boxLog && !boxLog->empty());
  EXPECT_EQ(call("GET", "/api/exitip"),
            Json({{"ip", "203.0.113.7"}, {"city", "Frankfurt"}, {"country", "Germany"}, {"cc", "DE"}}));

  // Switching servers: the old core ends, a pause, the new one starts; the last server is kept.
  const pid_t firstCore = childrenOf(app->pid()).at(0);
  // The time spans the whole request, so 1200 ms is a lower bound for stop, pause and start
  // together.
  const auto t0 = std::chrono::steady_clock::now();
  r = call("POST", "/api/connect", R"({"id":"wg-0"})", &status);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1200ms);
  ASSERT_EQ(status, 200) << r;
  EXPECT_EQ(r["serverId"], "wg-0");
  EXPECT_NE(logText().find("قطع کاملِ سرور قبلی پیش از اتصال جدید…"), std::string::npos) << logText();
  EXPECT_EQ(parseJson(*readFile(workFile("prefs.json"))).value()["lastServer"], "wg-0");
  auto kids = childrenOf(app->pid());
  // Exactly one child shows that the old core ended and isn't running beside the new one; the
  // differing pid shows that it was replaced.
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_NE(kids[0], firstCore);
  bool hasWg = false;
  // A named variable, since the loop's range refers into the document. WireGuard is looked for
  // under endpoints, not under outbounds like VLESS.
  const Json wgDoc = parseJson(*readFile(workFile("config.json"))).value();
  for (const auto& e : wgDoc["endpoints"]) {
    hasWg = hasWg || e["type"] == "wireguard";
  }
  EXPECT_TRUE(hasWg) << *readFile(workFile("config.json"));

  // The core killed from outside: the connection drops, keeps its name, and comes back.
  kill(kids[0], SIGKILL);
  // The drop must be seen first: a wait for connected alone could be met by the status from before
  // the kill was noticed.
  Json st = waitStatus([](const Json& s) { return s["connected"] == false; }, 3s);
  EXPECT_EQ(st["connected"], false);
  EXPECT_EQ(st["serverId"], "wg-0");
  st = waitStatus([](const Json& s) { return s["connected"] == true; }, 6s);
  EXPECT_EQ(st["connected"], true);
  // The reconnection must leave a single core, not one for each attempt.
  EXPECT_EQ(childrenOf(app->pid()).size(), 1u);

  // Disconnect: the core is gone.
  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  // Checked without waiting: the core has to be gone by the time the disconnect request is
  // answered.
  EXPECT_TRUE(childrenOf(app->pid()).empty());
  EXPECT_EQ(call("GET", "/api/stats"),
            Json({{"connected", false}, {"up", 0}, {"down", 0}, {"upSpeed", 0}, {"downSpeed", 0}}));
  // The geo fake would still answer, so the empty fields show that no exit address is reported
  // without a connection.
  EXPECT_EQ(call("GET", "/api/exitip"), Json({{"ip", ""}, {"city", ""}, {"country", ""}, {"cc", ""}}));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

TEST_F(ConnectE2E, ConnectErrors) {
  auto app = start();
  int status = 0;
  // The sign-in is checked before the server: this id exists in the account, yet the answer is
  // 401, not 404.
  EXPECT_EQ(call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status), Json({{"error", "ابتدا وارد شوید"}}));
  EXPECT_EQ(status, 401);
  signIn();
  // An empty body names no server and is answered like an unknown one.
  EXPECT_EQ(call("POST", "/api/connect", "", &status), Json({{"error", "سرور یافت نشد"}}));
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(childrenOf(app->pid()).empty());
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

TEST_F(ConnectE2E, AutoConnectAtStart) {
  struct Case {
    std::string lastServer;
    std::string want;
  } cases[] = {
      {"wg-0", "wg-0"},        // the remembered server
      {"v2ray-9", "v2ray-0"},  // gone: the fastest one (the only one that answers a probe)
  };
  for (const auto& c : cases) {
    // Each case gets a home of its own, so that neither the saved sign-in nor the preferences of
    // the first case reach the second.
    test::AppHome h;
    ASSERT_TRUE(makeDirs(h.workFile("")));
    auto app = h.start();
    int status = 0;
    h.call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(), &status);
    ASSERT_EQ(status, 200);
    app->signal(SIGTERM);
    ASSERT_EQ(app->wait(5s), 0);
    // Written between the two runs, while no program is there to overwrite it, and read at the
    // next start.
    ASSERT_TRUE(writeFileAtomic(h.workFile("prefs.json"),
                                R"({"bypass":true,"autoConnect":true,"launchOnBoot":false,"lastServer":")" +
                                    c.lastServer + R"("})")
                    .ok());
    // No login call follows: this run has to restore the saved sign-in before it can connect. The
    // loop below allows 100 x 100 ms = 10 s for both.
    app = h.start();
    Json st = h.call("GET", "/api/status");
    for (int i = 0; i < 100 && st["connected"] != true; ++i) {
      std::this_thread::sleep_for(100ms);
      st = h.call("GET", "/api/status");
    }
    EXPECT_EQ(st["connected"], true) << c.lastServer;
    // The first case can't pass by picking the fastest server, as that would give v2ray-0 instead
    // of wg-0.
    EXPECT_EQ(st["serverId"], c.want) << c.lastServer;
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(5s), 0);
    EXPECT_TRUE(childrenOf(app->pid()).empty());
  }
}

}  // namespace
}  // namespace tv
