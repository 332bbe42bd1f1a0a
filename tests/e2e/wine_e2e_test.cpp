// The Windows build as a Windows user runs it, under Wine: tarvelin-dev.exe in a private network
// namespace with a Wine prefix and wineserver of its own, signing in to the fake service over
// WinHTTP and connecting through the Windows stand-in core that it carries; and
// tarvelin-dev-core.exe, whose real Windows core must accept the document the program writes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/test_util.h"
#include "support/wine_linux.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

struct WineE2E : ::testing::Test, test::AppHome {
  std::unique_ptr<test::FakeService> service;
  std::string prefix;

  void SetUp() override {
    const test::TestCA& ca = test::processCA();
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    service = std::make_unique<test::FakeService>(ca);
    // The VLESS server's port has a listener (the second API fake), so it measures fastest.
    service->links = {"vless://0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e@127.0.0.1:9442?security=tls&sni=a.example#Frankfurt"};
  }

  void TearDown() override {
    if (prefix.empty()) return;
    test::unmountOwnWinePrefix(prefix);
  }

  // A prefix of this test's own, in this test's mount namespace (made private by the fake
  // service's CA), with its wineserver inside this test's network namespace.
  void makePrefix() {
    auto made = test::mountOwnWinePrefix(home.path());
    ASSERT_TRUE(made.ok()) << made.error().message();
    prefix = *made;
  }

  std::string windowsWorkFile(const std::string& name) const {
    return prefix + "/drive_c/users/root/AppData/Roaming/Tarvelin/" + name;
  }

  void signIn() {
    int status = 0;
    Json r = call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(), &status);
    ASSERT_EQ(status, 200) << r;
  }

  std::unique_ptr<test::Child> startExe(const std::string& exe) {
    auto c = std::make_unique<test::Child>(test::wineRunScript(), test::wineArgs(prefix, exe, {}),
                                           std::vector<std::string>{"USER=root"});
    EXPECT_TRUE(c->waitForLine("Tarvelin is running", 60s)) << c->output();
    return c;
  }
};

TEST_F(WineE2E, DevExeServesSignsInOverWinHttpAndConnectsThroughTheWindowsCore) {
  TV_WINDOWS_EXE(exe, "tarvelin-dev.exe");
  makePrefix();
  ASSERT_FALSE(prefix.empty());
  auto app = startExe(exe);

  // The local API answers the Linux side across Wine's sockets.
  int status = 0;
  Json st = call("GET", "/api/status", "", &status);
  ASSERT_EQ(status, 200) << app->output();
  EXPECT_EQ(st["loggedIn"], false) << st;

  // Sign-in goes to the fake service over WinHTTP, verifying its certificate against the CA that
  // this mount namespace's system bundle carries (Wine's certificate store reads that bundle).
  Json r = call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(), &status);
  ASSERT_EQ(status, 200) << r << "\n" << app->output();
  EXPECT_GE(service->logins(), 1);  // every API address is raced, so more may have seen it
  st = call("GET", "/api/status");
  ASSERT_EQ(st["loggedIn"], true) << st;
  ASSERT_TRUE(st["account"]["servers"].is_array())
      << st << "\n" << app->output() << call("GET", "/api/logs").dump(1);

  // Connecting extracts the stand-in core (sing-box.exe), starts it without a window with its
  // output in box.log, and reads its totals over the control API.
  r = call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status);
  ASSERT_EQ(status, 200) << r << "\n" << app->output();
  EXPECT_EQ(r, Json({{"connected", true}, {"server", "Frankfurt"}, {"serverId", "v2ray-0"}}));
  EXPECT_TRUE(fileExists(windowsWorkFile("sing-box.exe")));
  const Json doc = parseJson(*readFile(windowsWorkFile("config.json"))).value();
  EXPECT_EQ(doc["experimental"]["clash_api"]["secret"].get<std::string>().size(), 64u);
  const Json s1 = call("GET", "/api/stats");
  std::this_thread::sleep_for(1500ms);
  const Json s2 = call("GET", "/api/stats");
  EXPECT_EQ(s2["connected"], true) << s2;
  EXPECT_GT(s2["down"].get<long long>(), s1["down"].get<long long>()) << s1 << s2;
  auto boxLog = readFile(windowsWorkFile("box.log"));
  ASSERT_TRUE(boxLog.ok());
  EXPECT_NE(boxLog->find("clash api listening"), std::string::npos) << *boxLog;

  // Disconnecting ends the core. Wine cannot send Ctrl+Break to the core's console, so there the
  // core is ended by force rather than closing by itself (the process tests say so by name): what
  // counts here is that it is gone, control API and all.
  EXPECT_EQ(call("POST", "/api/disconnect"), Json({{"connected", false}}));
  EXPECT_FALSE(test::connectLoopback(9191).valid()) << *readFile(windowsWorkFile("box.log"));
  EXPECT_EQ(call("GET", "/api/stats"),
            Json({{"connected", false}, {"up", 0}, {"down", 0}, {"upSpeed", 0}, {"downSpeed", 0}}));
  // The program itself ends with the prefix's wineserver in TearDown: Wine turns SIGINT into a
  // Ctrl+C only for a program with a console, which this one, started without a terminal, lacks.
}

// The product's Windows core, extracted by the program itself, reads the document the program
// wrote, rule-set paths and all. Wine cannot make the core's TUN device, so the connection
// itself fails there, saying so; the document and the core are what this checks.
TEST_F(WineE2E, RealWindowsCoreAcceptsTheDocumentTheProgramWrites) {
  TV_WINDOWS_EXE(exe, "tarvelin-dev-core.exe");
  makePrefix();
  ASSERT_FALSE(prefix.empty());
  auto app = startExe(exe);
  signIn();
  ASSERT_EQ(call("POST", "/api/bypass", R"({"on":true})"), Json({{"bypass", true}}));
  int status = 0;
  const Json r = call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status);
  const std::string core = windowsWorkFile("sing-box.exe");
  ASSERT_TRUE(fileExists(core)) << r << "\n" << app->output();
  const std::string config = windowsWorkFile("config.json");
  const Json doc = parseJson(*readFile(config)).value();
  ASSERT_EQ(doc["route"]["rule_set"].size(), 2u) << doc.dump(1);
  for (const auto& set : doc["route"]["rule_set"]) {
    const std::string path = set["path"].get<std::string>();
    EXPECT_EQ(path.rfind("C:\\users\\root\\AppData\\Roaming\\Tarvelin\\rules\\", 0), 0u) << path;
  }

  const auto runCore = [&](const std::vector<std::string>& args, std::string* out) {
    test::Child c(test::wineTestScript(), test::wineArgs(prefix, core, args),
                  std::vector<std::string>{"USER=root"});
    const auto code = c.wait(120s);
    *out = test::withoutWineTestNotes(c.output());
    return code.value_or(-1);
  };
  std::string out;
  EXPECT_EQ(runCore({"version"}, &out), 0) << out;
  EXPECT_NE(out.find("sing-box version " TARVELIN_CORE_VERSION "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("windows/amd64"), std::string::npos) << out;
  EXPECT_EQ(runCore({"check", "-c", "C:\\users\\root\\AppData\\Roaming\\Tarvelin\\config.json"}, &out), 0)
      << out << doc.dump(1);
  // The check reads what it is given: a member the core does not know fails it.
  Json bad = doc;
  bad["outbounds"][0]["no_such_option"] = 1;
  ASSERT_TRUE(writeFileAtomic(windowsWorkFile("bad.json"), bad.dump()).ok());
  EXPECT_NE(runCore({"check", "-c", "C:\\users\\root\\AppData\\Roaming\\Tarvelin\\bad.json"}, &out), 0) << out;
}

}  // namespace
}  // namespace tv
