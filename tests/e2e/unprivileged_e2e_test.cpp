// tarvelin-dev run by an ordinary user, as on a desktop: with the file capability the build
// grants (CAP_NET_ADMIN and nothing else) and without it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "support/built.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/proc_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const userName = "tarvelin-e2e";
const std::string missingCapWarning =
    "هشدار: برنامه دسترسی CAP_NET_ADMIN ندارد و اتصال ممکن نیست؛ برای دادن این دسترسی: "
    "sudo setcap cap_net_admin=ep ";

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// A system account without a login shell, made on first use and kept for later runs. Tests
// running side by side may race to make it; the loser finds it made.
std::optional<UserIds> ordinaryUser() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (const passwd* pw = getpwnam(userName)) return UserIds{pw->pw_uid, pw->pw_gid};
    test::Child add("/usr/sbin/useradd",
                    {"--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                     "--shell", "/usr/sbin/nologin", userName});
    if (add.wait(30s) != 0) std::this_thread::sleep_for(200ms);  // made meanwhile, or passwd locked
  }
  return std::nullopt;
}

// Fresh, empty copies of the folders everyone may write to, private to this test's mount
// namespace: whatever is in them afterwards was written during the test.
struct PrivateScratch {
  std::vector<std::string> mounted;
  PrivateScratch() {
    for (const char* dir : {"/tmp", "/var/tmp", "/dev/shm", "/run/lock"}) {
      struct stat st {};
      if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IWOTH)) continue;
      // Not nosuid: that would also switch off file capabilities for programs started from it.
      if (mount("tarvelin-e2e", dir, "tmpfs", 0, "mode=1777") == 0) mounted.push_back(dir);
    }
  }
  ~PrivateScratch() {
    for (const auto& dir : mounted) umount2(dir.c_str(), MNT_DETACH);
  }
};

// The program as built, with the capability the build granted (empty when it granted none).
struct ProgramImage {
  std::string bytes;
  std::string capability;
  ProgramImage() {
    if (auto b = readFile(test::devBin())) bytes = std::move(*b);
    char cap[64];
    const ssize_t n = getxattr(test::devBin().c_str(), "security.capability", cap, sizeof cap);
    if (n > 0) capability.assign(cap, static_cast<std::size_t>(n));
  }
};

std::string statusLine(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return line;
  }
  return "";
}

// Paths below root owned by uid, or (ownedByOthers) owned by anyone else; below skip is left out.
std::vector<std::string> ownedPaths(const std::string& root, uid_t uid, bool ownedByOthers,
                                    const std::string& skip = "") {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (!skip.empty() && (p == skip || p.rfind(skip + "/", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && (st.st_uid == uid) != ownedByOthers) out.push_back(p);
  }
  return out;
}

struct UnprivilegedE2E : ::testing::Test {
  const test::TestCA& ca = test::processCA();  // enters a private mount namespace
  ProgramImage image;  // read before the scratch folders can hide a build below /tmp
  PrivateScratch scratch;
  test::AppHome app;  // its folder, in the private /tmp, becomes the user's home
  test::TempDir bin;
  std::optional<UserIds> user;
  std::unique_ptr<test::FakeService> service;

  void SetUp() override {
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    ASSERT_FALSE(scratch.mounted.empty());
    user = ordinaryUser();
    ASSERT_TRUE(user) << "could not make the user " << userName;
    app.caller = test::UserIds{user->uid, user->gid};  // the program answers only its user
    ASSERT_EQ(chown(app.home.path().c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    service = std::make_unique<test::FakeService>(ca);
    service->links = {
        "vless://"
        "0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e@127.0.0.1:9442?security=tls&sni=a.example#Frankfurt"};
  }

  // A copy of tarvelin-dev the user can reach, with the capability the build granted or without.
  std::string program(bool withCapability) {
    const std::string path = bin.file(withCapability ? "tarvelin-dev" : "tarvelin-dev-plain");
    EXPECT_FALSE(image.bytes.empty()) << "cannot read " << test::devBin();
    // A written copy carries no capability of its own.
    EXPECT_TRUE(writeFileAtomic(path, image.bytes, 0755).ok()) << path;
    if (withCapability) {
      EXPECT_FALSE(image.capability.empty())
          << test::devBin() << " carries no capability: build it with scripts/build.sh";
      if (!image.capability.empty()) {
        EXPECT_EQ(setxattr(path.c_str(), "security.capability", image.capability.data(),
                           image.capability.size(), 0),
                  0);
      }
    }
    return path;
  }

  // Started as the user with the environment a login gives: nothing of the test's own.
  std::unique_ptr<test::Child> startAsUser(const std::string& exe) {
    return std::make_unique<test::Child>(
        "/usr/bin/setpriv",
        std::vector<std::string>{
            "--reuid=" + std::to_string(user->uid), "--regid=" + std::to_string(user->gid),
            "--clear-groups", "--", "/usr/bin/env", "-i", "HOME=" + app.home.path(),
            "USER=" + std::string(userName), "LOGNAME=" + std::string(userName),
            "PATH=/usr/local/bin:/usr/bin:/bin", exe});
  }

  std::string logText() {
    const Json logs = app.call("GET", "/api/logs");
    std::string all;
    for (const auto& l : logs["lines"]) all += l.get<std::string>() + "\n";
    EXPECT_NE(all, "");  // at least the start line of update.log
    return all;
  }
  std::string workFile(const std::string& name) {
    return app.home.file(".config/Tarvelin/" + name);
  }
  std::string boxLog() {
    auto text = readFile(workFile("box.log"));
    return text ? *text : "";
  }

  void signIn() {
    int status = 0;
    app.call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(),
             &status);
    ASSERT_EQ(status, 200);
  }

  // Everything the run wrote is the user's and lies below its home.
  void expectWritesOnlyBelowHome() {
    for (const auto& dir : scratch.mounted) {
      EXPECT_EQ(ownedPaths(dir, user->uid, false, app.home.path()), std::vector<std::string>{})
          << dir;
    }
    EXPECT_EQ(ownedPaths(app.home.path(), user->uid, true), std::vector<std::string>{});
    EXPECT_TRUE(fileExists(workFile("update.log")));
    EXPECT_TRUE(fileExists(workFile("session.dat")));
    EXPECT_TRUE(fileExists(app.home.file(".local/state/tarvelin/session.key")));
  }
};

TEST_F(UnprivilegedE2E, RunsAsTheUserHoldingOnlyNetworkAdminAndPassesItToTheCore) {
  const std::string exe = program(true);
  auto prog = startAsUser(exe);
  ASSERT_TRUE(prog->waitForLine("Tarvelin is running", 10s)) << prog->output();
  const std::string uid = std::to_string(user->uid);
  EXPECT_EQ(statusLine(prog->pid(), "Uid"), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(statusLine(prog->pid(), "CapEff"), "CapEff:\t0000000000001000");
  EXPECT_EQ(statusLine(prog->pid(), "CapPrm"), "CapPrm:\t0000000000001000");
  EXPECT_EQ(logText().find("CAP_NET_ADMIN"), std::string::npos) << logText();

  // Another user of the machine, root included, is refused whatever it asks, and the log says
  // so once.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/status"}, {"POST", "/api/logout"}, {"GET", "/api/logs"}}) {
    const auto r = test::pageRequest(8765, method, path);
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(r.body, "{\"error\":\"دسترسی غیرمجاز\"}\n") << method << " " << path;
  }
  const std::string refused = "هشدار: رابط محلی اتصال کاربر دیگری از این رایانه (uid 0) را رد کرد";
  const std::string log = logText();
  EXPECT_NE(log.find(refused), std::string::npos) << log;
  EXPECT_EQ(log.find(refused, log.find(refused) + 1), std::string::npos) << log;

  // A second start by the same user only asks the first to show itself.
  auto second = startAsUser(exe);
  EXPECT_EQ(second->wait(10s), 0) << second->output();
  EXPECT_EQ(second->output(), "");

  signIn();
  int status = 0;
  const Json r = app.call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status);
  ASSERT_EQ(status, 200) << r;
  EXPECT_EQ(r["connected"], true);
  // The core holds the right to configure the network too, and nothing more.
  ASSERT_TRUE(test::eventually([&] { return boxLog().find("started\n") != std::string::npos; }, 5s))
      << boxLog();
  EXPECT_NE(boxLog().find("effective capabilities: 0000000000001000\n"), std::string::npos)
      << boxLog();

  // Disconnecting asks the core to end, so it can undo its routing.
  EXPECT_EQ(app.call("POST", "/api/disconnect"), Json({{"connected", false}}));
  const std::string out = boxLog();
  EXPECT_NE(out.find("SIGTERM received, closing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("closed\n"), std::string::npos) << out;

  prog->signal(SIGTERM);
  EXPECT_EQ(prog->wait(10s), 0);
  expectWritesOnlyBelowHome();
}

TEST_F(UnprivilegedE2E, WithoutTheCapabilityStartsWarnsOnceAndConnectingNeedsAdminRights) {
  const std::string exe = program(false);
  auto prog = startAsUser(exe);
  ASSERT_TRUE(prog->waitForLine("Tarvelin is running", 10s)) << prog->output();
  EXPECT_EQ(statusLine(prog->pid(), "CapEff"), "CapEff:\t0000000000000000");
  EXPECT_EQ(app.call("GET", "/api/status")["version"], "1.0.0");
  const std::string log = logText();
  const auto at = log.find(missingCapWarning + exe + "\n");
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("CAP_NET_ADMIN", at + missingCapWarning.size()), std::string::npos) << log;

  signIn();
  int status = 0;
  EXPECT_EQ(app.call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status),
            Json({{"error",
                   "اجرای موتور ناموفق: ساخت آداپتور VPN ناموفق (دسترسی مدیر لازم است): "
                   "Operation not permitted"}}));
  EXPECT_EQ(status, 500);
  EXPECT_FALSE(fileExists(workFile("box.log"))) << "no core was started";
  EXPECT_EQ(app.call("GET", "/api/status")["connected"], false);

  prog->signal(SIGTERM);
  EXPECT_EQ(prog->wait(10s), 0);
  expectWritesOnlyBelowHome();
}

}  // namespace
}  // namespace tv
