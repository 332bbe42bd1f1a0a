// Traffic through the real proxy core, as a user's machine carries it: tarvelin-dev-core holds the
// product's sing-box, the fake service lists the servers of a real sing-box server in the
// neighbouring namespace, and a small internet lies behind that server (support/proxy_peer.h).
// Names are resolved through the TUN device and the proxy, sites see where requests come from,
// and the totals and the exit address are those of the real core.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "support/built.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/proc_util.h"
#include "support/proxy_peer.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::ProxyKind;
using test::ProxyPeer;
using test::shellOutput;

// Routes, rules and links of the client namespace: a connection must leave them as it found them.
std::string netState() {
  // ip link complains, now and then, that it cannot name the namespace of a pair's other end
  // (first, so that the redirection of the last command's errors does not reach it).
  return shellOutput("ip link 2>/dev/null; ip route; ip -6 route; ip rule; ip -6 rule");
}

int tunDevices() {
  std::istringstream in(shellOutput("ip -o link show type tun"));
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.empty() ? 0 : 1;
  return n;
}

// The body of a GET, or curl's complaint; at most maxSeconds.
std::string fetch(const std::string& url, int maxSeconds = 5) {
  return shellOutput("curl -sS --max-time " + std::to_string(maxSeconds) + " " + url);
}

// Bytes received by a GET, or -1.
long long fetchSize(const std::string& url) {
  const std::string out =
      shellOutput("curl -sS --max-time 30 -o /dev/null -w '%{size_download}' " + url);
  try {
    return std::stoll(out);
  } catch (...) {
    return -1;
  }
}

// "vless-reality" as a test name: "vless_reality".
std::string testName(ProxyKind kind) {
  std::string name = test::proxyKindName(kind);
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string siteURL(const std::string& host, const std::string& path) {
  return "http://" + host + ":" + std::to_string(ProxyPeer::sitePort) + path;
}

// Direct children of a process, whichever of its threads started them.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t c; in >> c;) out.push_back(c);
  }
  return out;
}

struct CoreE2E : test::AppHome {
  const test::TestCA* ca = nullptr;
  std::unique_ptr<ProxyPeer> peer;
  std::unique_ptr<test::FakeService> service;
  std::unique_ptr<test::Child> app;
  std::string before;  // netState() before the program ran
  std::string serverId;

  // The client namespace, the server with its internet, and the fake service. Skips (fails in
  // CI) when the build carries no core.
  void setUpPeer() {
    TV_NEEDS(!test::devCoreBin().empty(), "the build has no proxy core (TARVELIN_SINGBOX_GZ)");
    TV_NEEDS(std::filesystem::exists(test::singBoxBin()),
             "no sing-box executable beside the core's image");
    ca = &test::processCA();
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    peer = std::make_unique<ProxyPeer>(*ca, test::singBoxBin());
    ASSERT_TRUE(peer->ok()) << peer->log();
    service = std::make_unique<test::FakeService>(*ca);
    program = test::devCoreBin();
    before = netState();
  }

  void serve(ProxyKind kind, bool wrongSecret = false) {
    const std::string link = peer->link(kind, wrongSecret);
    if (kind == ProxyKind::WireGuard) {
      service->wgPeers =
          Json::array({{{"server_name", test::proxyKindName(kind)}, {"config", link}}}).dump();
      serverId = "wg-0";
    } else {
      service->links = {link};
      serverId = "v2ray-0";
    }
  }

  void startAndSignIn() {
    app = start();
    int status = 0;
    call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(),
         &status);
    ASSERT_EQ(status, 200);
  }

  // Connects, and waits until the core has made its device and routes: it answers before.
  Json connect() {
    int status = 0;
    Json r = call("POST", "/api/connect", Json({{"id", serverId}}).dump(), &status);
    EXPECT_EQ(status, 200) << r;
    EXPECT_TRUE(
        test::eventually([&] { return tunDevices() == 1 && netState() != before; }, 5s))
        << boxLog();
    return r;
  }



  std::string boxLog() {
    const auto text = readFile(workFile("box.log"));
    return text ? *text : "<no box.log>";
  }

  // The address the site saw for a fetch by name, retried for a while: a WireGuard handshake may
  // still be under way, and a single lookup through the proxy may get lost. A resolver that stays
  // unreachable through the proxy fails the test.
  std::string peerByName(std::chrono::milliseconds limit = 30s) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      // Long enough for the resolver's second try (5 s on) when a first answer got lost.
      line = firstLine(fetch(siteURL(ProxyPeer::secretName, "/peer"), 8));
    } while (line != ProxyPeer::exitIP && std::chrono::steady_clock::now() < until);
    return line;
  }

  // After a disconnect: no TUN device, and routes, rules and links as before the program ran.
  void expectCleanNetwork() {
    EXPECT_TRUE(test::eventually([&] { return tunDevices() == 0 && netState() == before; }, 5s));
    EXPECT_EQ(tunDevices(), 0);
    EXPECT_EQ(netState(), before);
  }

  void quit() {
    if (!app) return;
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(10s), 0);
    app.reset();
  }

  // A test that stopped half-way still ends the program the way that stops its core; a program
  // that does not end in time is killed together with its core, so that no core outlives the test.
  ~CoreE2E() {
    if (!app) return;
    const auto cores = childrenOf(app->pid());
    app->signal(SIGTERM);
    if (!app->wait(10s)) {
      for (pid_t core : cores) kill(core, SIGKILL);
    }
  }
};

struct CoreE2EProtocol : ::testing::TestWithParam<ProxyKind>, CoreE2E {};

// Every protocol the service lists carries names, traffic, totals and the exit address, and
// leaves the machine's network as it was.
TEST_P(CoreE2EProtocol, CarriesTrafficAndLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(setUpPeer());
  if (IsSkipped()) return;
  serve(GetParam());
  ASSERT_NO_FATAL_FAILURE(startAndSignIn());
  const Json r = connect();
  EXPECT_EQ(r["connected"], true) << r;
  EXPECT_EQ(r["serverId"], serverId) << r;
  EXPECT_EQ(tunDevices(), 1);
  // The core's routing is in place while it runs (what the disconnect must undo).
  EXPECT_NE(netState(), before);

  // A name only the resolver behind the server knows, fetched through the proxy.
  ASSERT_EQ(peerByName(), ProxyPeer::exitIP) << boxLog() << peer->serverLog();
  for (const auto& p : peer->sitePeers()) EXPECT_EQ(p, ProxyPeer::exitIP);
  // With the bypass preference on (the default), an Iranian address goes direct.
  EXPECT_EQ(firstLine(fetch(siteURL(ProxyPeer::iranSiteIP, "/peer"))), ProxyPeer::clientIP);

  // The totals grow by about what was moved.
  const Json s1 = call("GET", "/api/stats");
  ASSERT_EQ(fetchSize(siteURL(ProxyPeer::secretName, "/blob")), ProxyPeer::blobBytes);
  const Json s2 = call("GET", "/api/stats");
  ASSERT_EQ(s2["connected"], true) << s2;
  const long long down = s2["down"].get<long long>() - s1["down"].get<long long>();
  const long long up = s2["up"].get<long long>() - s1["up"].get<long long>();
  EXPECT_GE(down, ProxyPeer::blobBytes) << s1 << s2;
  EXPECT_LE(down, ProxyPeer::blobBytes + ProxyPeer::blobBytes / 10) << s1 << s2;
  EXPECT_GT(up, 0) << s1 << s2;
  EXPECT_LT(up, 64 * 1024) << s1 << s2;

  // The exit services, asked by the program itself while connected, see the server.
  EXPECT_EQ(call("GET", "/api/exitip"), Json({{"ip", ProxyPeer::exitIP},
                                               {"city", "Testville"},
                                               {"country", "Testland"},
                                               {"cc", "TL"}}));
  ASSERT_FALSE(peer->exitServicePeers().empty());
  for (const auto& p : peer->exitServicePeers()) EXPECT_EQ(p, ProxyPeer::exitIP);

  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  expectCleanNetwork();
  quit();
}

INSTANTIATE_TEST_SUITE_P(Protocols, CoreE2EProtocol,
                         ::testing::Values(ProxyKind::VmessTcp, ProxyKind::VmessWs,
                                           ProxyKind::VlessVision, ProxyKind::VlessReality,
                                           ProxyKind::Trojan, ProxyKind::Shadowsocks2022,
                                           ProxyKind::ShadowsocksAes256, ProxyKind::WireGuard),
                         [](const auto& info) { return testName(info.param); });

// A credential the server does not know, and how the server's core words its refusal (none for
// WireGuard, whose server ignores a handshake from an unknown key).
struct WrongSecretCase {
  ProxyKind kind;
  const char* refusal;
};

void PrintTo(const WrongSecretCase& c, std::ostream* os) { *os << test::proxyKindName(c.kind); }

struct CoreE2EWrongSecret : ::testing::TestWithParam<WrongSecretCase>, CoreE2E {};

// The core takes the document, so the connection is up as far as the program can tell, but the
// server refuses every stream: nothing is carried, the engine neither drops nor reconnects, and a
// disconnect leaves nothing behind.
TEST_P(CoreE2EWrongSecret, CarriesNothingAndLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(setUpPeer());
  if (IsSkipped()) return;
  serve(GetParam().kind, /*wrongSecret=*/true);
  ASSERT_NO_FATAL_FAILURE(startAndSignIn());
  const Json r = connect();
  EXPECT_EQ(r["connected"], true) << r;
  const pid_t core = childrenOf(app->pid()).at(0);

  EXPECT_NE(firstLine(fetch(siteURL(ProxyPeer::secretName, "/peer"), 4)), ProxyPeer::exitIP);
  EXPECT_NE(firstLine(fetch(siteURL(ProxyPeer::internetIP, "/peer"), 4)), ProxyPeer::exitIP);
  EXPECT_TRUE(peer->sitePeers().empty());
  const std::string refusal = GetParam().refusal;
  if (!refusal.empty()) {
    EXPECT_NE(peer->serverLog().find(refusal), std::string::npos) << peer->serverLog();
  }
  const Json st = call("GET", "/api/status");
  EXPECT_EQ(st["connected"], true) << st;
  EXPECT_EQ(childrenOf(app->pid()), std::vector<pid_t>{core});
  EXPECT_EQ(logText().find("اتصال قطع شد"), std::string::npos) << logText();

  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  expectCleanNetwork();
  EXPECT_TRUE(childrenOf(app->pid()).empty());
  quit();
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, CoreE2EWrongSecret,
    ::testing::Values(WrongSecretCase{ProxyKind::VmessTcp, ": bad request"},
                      WrongSecretCase{ProxyKind::VlessReality, ": unknown UUID"},
                      WrongSecretCase{ProxyKind::Trojan, ": bad request: fallback disabled"},
                      WrongSecretCase{ProxyKind::Shadowsocks2022, "message authentication failed"},
                      WrongSecretCase{ProxyKind::WireGuard, ""}),
    [](const auto& info) { return testName(info.param.kind); });

struct CoreE2EOne : ::testing::Test, CoreE2E {};

// The bypass preference decides, at each connect, whether Iranian addresses and names go
// direct; an Iranian name is then also looked up directly.
TEST_F(CoreE2EOne, BypassSendsIranianAddressesAndNamesDirect) {
  ASSERT_NO_FATAL_FAILURE(setUpPeer());
  if (IsSkipped()) return;
  serve(ProxyKind::Trojan);
  ASSERT_NO_FATAL_FAILURE(startAndSignIn());
  EXPECT_EQ(call("POST", "/api/bypass", R"({"on":false})"), Json({{"bypass", false}}));
  connect();
  ASSERT_EQ(peerByName(), ProxyPeer::exitIP) << boxLog();
  EXPECT_EQ(firstLine(fetch(siteURL(ProxyPeer::iranSiteIP, "/peer"))), ProxyPeer::exitIP);
  // Asked through the proxy, whose resolver does not know the name.
  EXPECT_NE(firstLine(fetch(siteURL(ProxyPeer::iranName, "/peer"), 4)), ProxyPeer::clientIP);
  EXPECT_TRUE(peer->iranNameSitePeers().empty());

  // On again: applies from the next connect on (the same server: the engine restarts the core).
  EXPECT_EQ(call("POST", "/api/bypass", R"({"on":true})"), Json({{"bypass", true}}));
  EXPECT_EQ(firstLine(fetch(siteURL(ProxyPeer::iranSiteIP, "/peer"))), ProxyPeer::exitIP);
  connect();
  ASSERT_EQ(peerByName(), ProxyPeer::exitIP) << boxLog();
  EXPECT_EQ(firstLine(fetch(siteURL(ProxyPeer::iranSiteIP, "/peer"))), ProxyPeer::clientIP);
  EXPECT_EQ(firstLine(fetch(siteURL(ProxyPeer::internetIP, "/peer"))), ProxyPeer::exitIP);
  EXPECT_EQ(peer->iranSitePeers(),
            (std::vector<std::string>{ProxyPeer::exitIP, ProxyPeer::exitIP, ProxyPeer::clientIP}));
  EXPECT_EQ(firstLine(fetch(siteURL(ProxyPeer::iranName, "/peer"))), ProxyPeer::clientIP)
      << boxLog();
  EXPECT_EQ(peer->iranNameSitePeers(), std::vector<std::string>{ProxyPeer::clientIP});

  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  expectCleanNetwork();
  quit();
}

// The server's core dies: the client's core runs on, so the connection stays up as far as the
// engine can tell and no reconnection starts; nothing is carried until the server is back.
TEST_F(CoreE2EOne, ServerCoreKilled) {
  ASSERT_NO_FATAL_FAILURE(setUpPeer());
  if (IsSkipped()) return;
  serve(ProxyKind::VlessVision);
  ASSERT_NO_FATAL_FAILURE(startAndSignIn());
  connect();
  ASSERT_EQ(peerByName(), ProxyPeer::exitIP) << boxLog();
  const pid_t core = childrenOf(app->pid()).at(0);

  peer->killServer();
  const auto seen = peer->sitePeers().size();
  EXPECT_NE(firstLine(fetch(siteURL(ProxyPeer::internetIP, "/peer"), 4)), ProxyPeer::exitIP);
  EXPECT_EQ(peer->sitePeers().size(), seen);
  EXPECT_EQ(call("GET", "/api/status")["connected"], true);
  EXPECT_EQ(childrenOf(app->pid()), std::vector<pid_t>{core});
  EXPECT_EQ(logText().find("اتصال قطع شد"), std::string::npos) << logText();

  ASSERT_TRUE(peer->restartServer()) << peer->log();
  EXPECT_EQ(peerByName(), ProxyPeer::exitIP) << boxLog();
  EXPECT_EQ(childrenOf(app->pid()), std::vector<pid_t>{core});

  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  expectCleanNetwork();
  quit();
}

// The client's core killed outright, as a crash would: it cannot undo its routing itself. The
// engine sees the drop, reconnects after the first wait, traffic flows again through one TUN
// device, and a disconnect still leaves the network as it was.
TEST_F(CoreE2EOne, ClientCoreKilledReconnects) {
  ASSERT_NO_FATAL_FAILURE(setUpPeer());
  if (IsSkipped()) return;
  serve(ProxyKind::Shadowsocks2022);
  ASSERT_NO_FATAL_FAILURE(startAndSignIn());
  connect();
  ASSERT_EQ(peerByName(), ProxyPeer::exitIP) << boxLog();
  const pid_t core = childrenOf(app->pid()).at(0);

  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(core, SIGKILL), 0);
  Json st = waitStatus([](const Json& s) { return s["connected"] == false; }, 3s);
  EXPECT_EQ(st["connected"], false) << st;
  EXPECT_EQ(st["serverId"], serverId) << st;
  st = waitStatus([](const Json& s) { return s["connected"] == true; }, 15s);
  ASSERT_EQ(st["connected"], true) << st << logText();
  // The first of the waits (2 s) came before the new start.
  EXPECT_GE(test::since(killedAt), 2s);
  // The reconnection loop logs its success after the new core's start has been published.
  std::string log;
  test::eventually([&] {
    log = logText();
    return log.find("اتصال مجدد برقرار شد ✅") != std::string::npos;
  }, 5s);
  EXPECT_NE(log.find("اتصال قطع شد؛ تلاش مجدد خودکار (1)…"), std::string::npos) << log;
  EXPECT_NE(log.find("اتصال مجدد برقرار شد ✅"), std::string::npos) << log;
  const auto kids = childrenOf(app->pid());
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_NE(kids[0], core);

  EXPECT_EQ(peerByName(), ProxyPeer::exitIP) << boxLog();
  EXPECT_EQ(tunDevices(), 1);

  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  expectCleanNetwork();
  quit();
}

}  // namespace
}  // namespace tv
