// The built-in Cisco tunnel as a user meets it: tarvelin-dev signs in at the fake service, which
// lists a Cisco server without credentials of its own (so the account's are used), and connects
// to it: a real ocserv in the neighbouring network namespace. Real packets cross the TUN device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/ocserv_peer.h"
#include "support/proc_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::shellOutput;

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

std::string routeTable() { return shellOutput("ip route; ip -6 route"); }

// Packets the system sent into the TUN device (sysfs shows the machine's own namespace).
long long tunTxPackets() {
  const auto j = parseJson(shellOutput("ip -j -s link show dev Tarvelin"));
  return j && j->is_array() && !j->empty() ? j->at(0)["stats64"]["tx"].value("packets", -1LL) : -1;
}

struct CiscoE2E : ::testing::Test, test::AppHome {
  const test::TestCA* ca = nullptr;
  std::unique_ptr<test::FakeService> service;
  std::unique_ptr<test::OcservPeer> oc;
  std::string routesBefore;

  void SetUp() override {
    ca = &test::processCA();
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
  }

  // ocserv knows the account's user; the record of the fake service names the server only.
  void startPeer(test::OcservOptions o = {}, const test::TestCA* issuer = nullptr) {
    o.users = {{"ali", "p@ss w0rd"}};
    oc.reset();
    oc = std::make_unique<test::OcservPeer>(issuer ? *issuer : *ca, o);
    ASSERT_TRUE(oc->ok()) << oc->log();
    routesBefore = routeTable();
  }
  // One service per test: its ports can't be taken again at once. The peers are read at each
  // sign-in, and no sign-in runs while they change.
  void serve(const std::string& peers) {
    if (!service) service = std::make_unique<test::FakeService>(*ca);
    service->ciscoPeers = peers;
  }
  void signIn() {
    int status = 0;
    call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(), &status);
    ASSERT_EQ(status, 200);
  }
  Json connect(int* status) { return call("POST", "/api/connect", R"({"id":"cisco-0"})", status); }
  bool pingTunnel(int count = 3) {
    return shellOutput("ping -n -c " + std::to_string(count) + " -i 0.2 -W 2 " +
                       test::OcservPeer::tunnelServerIP + " >/dev/null && echo ok") == "ok\n";
  }
};

constexpr const char* onePeer = R"([{"server":"198.18.0.1:4443","server_name":"Tehran"}])";

TEST_F(CiscoE2E, ConnectCarriesTrafficAndDisconnectRestoresEverything) {
  startPeer();
  serve(onePeer);
  auto app = start();
  signIn();
  int status = 0;
  const Json r = connect(&status);
  ASSERT_EQ(status, 200) << r << logText() << oc->log();
  EXPECT_EQ(r, Json({{"connected", true}, {"server", "Tehran"}, {"serverId", "cisco-0"}}));

  // The plan, as the route table shows it.
  const std::string v4 = shellOutput("ip route"), v6 = shellOutput("ip -6 route");
  EXPECT_TRUE(contains(v4, "0.0.0.0/1 dev Tarvelin proto 84 scope link")) << v4;
  EXPECT_TRUE(contains(v4, "128.0.0.0/1 dev Tarvelin proto 84 scope link")) << v4;
  EXPECT_TRUE(contains(v4, "198.18.0.1 via 198.18.0.1 dev tvc0 proto 84")) << v4;
  EXPECT_TRUE(contains(v4, "198.18.50.0/24 via 198.18.0.1 dev tvc0 proto 84")) << v4;  // excluded
  EXPECT_TRUE(contains(v4, "198.19.100.0/24 dev Tarvelin proto kernel")) << v4;
  EXPECT_TRUE(contains(v6, "::/1 dev Tarvelin proto 84")) << v6;
  EXPECT_TRUE(contains(v6, "8000::/1 dev Tarvelin proto 84")) << v6;
  EXPECT_TRUE(contains(shellOutput("ip -o addr show dev Tarvelin"), "inet6 fdfe:dcba:9876::1/126"));
  const std::string log = logText();
  EXPECT_TRUE(contains(log, "آداپتور wintun ساخته شد")) << log;
  EXPECT_TRUE(contains(log, "هشدار: تنظیم DNS ناموفق: systemd-resolved is not running")) << log;
  EXPECT_TRUE(contains(log, "مسیریابی Cisco تنظیم شد (IP 198.19.100.")) << log;
  EXPECT_TRUE(contains(log, "متصل شد: Tehran")) << log;
  EXPECT_EQ(oc->users(), std::vector<std::string>{"ali"});

  // Pings to ocserv's end of the tunnel leave through the TUN device and are answered; the
  // totals grow.
  const Json s1 = call("GET", "/api/stats");
  const long long tx = tunTxPackets();
  ASSERT_TRUE(pingTunnel(5)) << shellOutput("ip route get 198.19.100.1");
  EXPECT_GE(tunTxPackets(), tx + 5);
  std::this_thread::sleep_for(600ms);
  const Json s2 = call("GET", "/api/stats");
  EXPECT_EQ(s2["connected"], true);
  EXPECT_GE(s2["up"].get<long long>(), s1["up"].get<long long>() + 5 * 84) << s1 << s2;
  EXPECT_GE(s2["down"].get<long long>(), s1["down"].get<long long>() + 5 * 84) << s1 << s2;

  // Disconnect: the route table is as it was, the device is gone, and the server forgets the
  // session within 2 s (the client said goodbye with type 5).
  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  EXPECT_EQ(routeTable(), routesBefore);
  EXPECT_FALSE(contains(shellOutput("ip link"), "Tarvelin"));
  EXPECT_TRUE(test::eventually([&] { return oc->sessions() == 0; }, 2s)) << oc->sessions();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

TEST_F(CiscoE2E, FailedConnectionsLeaveNothingBehind) {
  test::TestCA stranger;
  struct Case {
    const char* name;
    std::string peers;
    const test::TestCA* issuer;  // of ocserv's certificate
  } cases[] = {
      {"wrong password",
       R"([{"server":"198.18.0.1:4443","server_name":"Tehran","username":"ali","password":"nope"}])",
       nullptr},
      {"server unreachable", R"([{"server":"198.18.0.1:4444","server_name":"Tehran"}])", nullptr},
      {"certificate not trusted", onePeer, &stranger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startPeer({}, c.issuer);
    serve(c.peers);
    auto app = start();
    signIn();
    int status = 0;
    const Json r = connect(&status);
    EXPECT_EQ(status, 500) << r;
    ASSERT_TRUE(r.contains("error")) << r;
    const std::string error = r["error"].get<std::string>();
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(contains(logText(), "خطای Cisco: " + error)) << logText();
    EXPECT_EQ(call("GET", "/api/status")["connected"], false);
    EXPECT_EQ(routeTable(), routesBefore);
    EXPECT_FALSE(contains(shellOutput("ip link"), "Tarvelin"));
    EXPECT_EQ(oc->users(), std::vector<std::string>{});
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(5s), 0);
  }
}

TEST_F(CiscoE2E, ServerEndsTheSessionThenDiesThenFallsSilent) {
  test::OcservOptions o;
  o.dpd = 2;  // a silent server is noticed after 3 x max(DPD, keepalive) = 6 s
  o.keepalive = 2;
  startPeer(o);
  serve(onePeer);
  auto app = start();
  signIn();
  int status = 0;
  ASSERT_EQ((connect(&status), status), 200) << logText() << oc->log();

  // The server ends the session: dropped, then back by itself.
  ASSERT_TRUE(oc->disconnectUser("ali"));
  Json st = waitStatus([](const Json& s) { return s["connected"] == false; }, 5s);
  EXPECT_EQ(st["connected"], false);
  EXPECT_EQ(st["serverId"], "cisco-0");
  st = waitStatus([](const Json& s) { return s["connected"] == true; }, 10s);
  ASSERT_EQ(st["connected"], true) << logText();
  EXPECT_TRUE(contains(logText(), "اتصال قطع شد؛ تلاش مجدد خودکار (1)…\n"));
  EXPECT_TRUE(contains(logText(), "اتصال مجدد برقرار شد ✅"));
  EXPECT_TRUE(pingTunnel(1));

  // A silent server: its namespace drops everything between it and us. The tunnel ends on the
  // read limit.
  ASSERT_EQ(oc->runInServer({"nft",
                             "add table inet tv; "
                             "add chain inet tv in { type filter hook input priority 0; }; "
                             "add chain inet tv out { type filter hook output priority 0; }; "
                             "add rule inet tv in ip saddr 198.18.0.2 drop; "
                             "add rule inet tv out ip daddr 198.18.0.2 drop"}),
            0);
  const auto silentFrom = std::chrono::steady_clock::now();
  st = waitStatus([](const Json& s) { return s["connected"] == false; }, 12s);
  const auto took = std::chrono::steady_clock::now() - silentFrom;
  EXPECT_EQ(st["connected"], false);
  EXPECT_GE(took, 4s);  // the last frame from the server may have come up to 2 s before
  EXPECT_LE(took, 9s);
  // Dropped: the tunnel's routes are gone while the reconnection tries again.
  EXPECT_TRUE(test::eventually([&] { return routeTable() == routesBefore; }, 3s)) << routeTable();

  // The server killed outright while connected: again dropped, routes restored.
  ASSERT_EQ(oc->runInServer({"nft", "flush ruleset"}), 0);
  st = waitStatus([](const Json& s) { return s["connected"] == true; }, 30s);
  ASSERT_EQ(st["connected"], true) << logText();
  oc->kill();
  st = waitStatus([](const Json& s) { return s["connected"] == false; }, 10s);
  EXPECT_EQ(st["connected"], false) << logText();
  EXPECT_TRUE(test::eventually([&] { return routeTable() == routesBefore; }, 3s)) << routeTable();
  EXPECT_TRUE(test::eventually([&] { return contains(logText(), "تلاش مجدد ناموفق بود"); }, 10s));

  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  EXPECT_EQ(routeTable(), routesBefore);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

// A server given by name, that pushes the default route (a full tunnel) and keeps a cookie for
// a second only: the tunnel routes everything through itself but its own connection, and after
// the server ends the session the reconnection signs in afresh, long after that cookie expired.
TEST_F(CiscoE2E, FullTunnelServerByNameReconnectsAfterItsCookieExpired) {
  // The name resolves through the hosts file of this test's private mount namespace, which the
  // program inherits.
  const std::string hosts = home.file("hosts");
  std::ofstream(hosts) << "127.0.0.1 localhost\n198.18.0.1 vpn.tarvelin.test\n";
  ASSERT_EQ(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  test::OcservOptions o;
  o.fullTunnel = true;
  o.cookieTimeout = 1;
  startPeer(o);
  serve(R"([{"server":"vpn.tarvelin.test:4443","server_name":"Tehran"}])");
  auto app = start();
  signIn();
  int status = 0;
  ASSERT_EQ((connect(&status), status), 200) << logText() << oc->log();
  const std::string v4 = shellOutput("ip route");
  EXPECT_TRUE(contains(v4, "0.0.0.0/1 dev Tarvelin proto 84 scope link")) << v4;
  EXPECT_TRUE(contains(v4, "128.0.0.0/1 dev Tarvelin proto 84 scope link")) << v4;
  EXPECT_TRUE(contains(v4, "198.18.0.1 via 198.18.0.1 dev tvc0 proto 84")) << v4;
  EXPECT_TRUE(pingTunnel(2));

  ASSERT_TRUE(oc->disconnectUser("ali"));
  Json st = waitStatus([](const Json& s) { return s["connected"] == false; }, 5s);
  EXPECT_EQ(st["connected"], false);
  std::this_thread::sleep_for(1500ms);  // the old cookie is gone by now
  st = waitStatus([](const Json& s) { return s["connected"] == true; }, 15s);
  ASSERT_EQ(st["connected"], true) << logText() << oc->log();
  EXPECT_TRUE(contains(logText(), "اتصال مجدد برقرار شد ✅")) << logText();
  EXPECT_TRUE(pingTunnel(2)) << shellOutput("ip route");
  EXPECT_EQ(oc->users(), std::vector<std::string>{"ali"});

  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  EXPECT_EQ(routeTable(), routesBefore);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

TEST_F(CiscoE2E, RoutesOfAKilledRunAreRemovedAtTheNextStart) {
  startPeer();
  serve(onePeer);
  auto app = start();
  signIn();
  int status = 0;
  ASSERT_EQ((connect(&status), status), 200) << logText();
  app->signal(SIGKILL);
  app->wait(5s);
  // The device went with the process; the routes on the physical interface stayed.
  const std::string left = routeTable();
  EXPECT_FALSE(contains(left, "Tarvelin"));
  EXPECT_TRUE(contains(left, "198.18.0.1 via 198.18.0.1 dev tvc0 proto 84")) << left;

  app = start();
  EXPECT_EQ(routeTable(), routesBefore);
  const std::string log = logText();
  EXPECT_TRUE(contains(log, "هشدار: مسیر جامانده از اجرای قبلی حذف شد: 198.18.0.1/32")) << log;
  EXPECT_TRUE(contains(log, "هشدار: مسیر جامانده از اجرای قبلی حذف شد: 198.18.50.0/24")) << log;
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

}  // namespace
}  // namespace tv
