// The self-update of a program that holds the right to configure the network, run as a user
// would: the packaged program installs the next package through pkexec and the root helper; a
// program in the user's folder has the capability granted to its new file through pkexec. The
// real pkexec asks a real polkitd on a system bus of the test's own, in a private view of the
// system (overlays over /usr, /etc and /var, a fresh /run), whose rules decide for the user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "support/built.h"
#include "support/child.h"
#include "support/desktop_linux.h"
#include "support/https_fake.h"
#include "support/netns.h"
#include "support/nginx.h"
#include "support/other_user.h"
#include "support/proc_util.h"
#include "support/system_overlay.h"
#include "support/test_util.h"
#include "support/update_fixture.h"
#include "update/package.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
const std::string kReady = "Tarvelin is running. Open: http://127.0.0.1:8765/";

// polkit's rules: the test's user may install the update and grant the capability, or nothing.
const std::string kAllow = R"(polkit.addRule(function(action, subject) {
  if (subject.user != "nobody") return polkit.Result.NOT_HANDLED;
  if (action.id == "ir.tarvelin.update") return polkit.Result.YES;
  if (action.id == "org.freedesktop.policykit.exec" && action.lookup("program") == "/usr/sbin/setcap")
    return polkit.Result.YES;
  return polkit.Result.NO;
});
)";
const std::string kDeny = R"(polkit.addRule(function(action, subject) {
  if (subject.user == "nobody") return polkit.Result.NO;
  return polkit.Result.NOT_HANDLED;
});
)";

// Programs are compared by their hashes: a failure must not print tens of megabytes.
std::string fileHash(const std::string& path) { return test::sha256Hex(test::slurp(path)); }

struct PrivilegedUpdateE2E : ::testing::Test {
  test::TestCA ca;
  test::TempDir scratch, home, bin, tmp, mirror, work;
  std::unique_ptr<test::OverlaidSystem> sys;
  const test::UserIds user = test::nobodyUser();

  void SetUp() override {
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    sys = std::make_unique<test::OverlaidSystem>(scratch.path());
    ASSERT_TRUE(sys->ok()) << sys->failure();
    ASSERT_TRUE(test::trustCAInPrivateMounts(ca.certPem(), work.path()));
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const auto* d : {&home, &bin, &tmp}) {
      ASSERT_EQ(chown(d->path().c_str(), user.uid, user.gid), 0);
    }
  }
  std::vector<std::string> env() {
    return {"HOME=" + home.path(),
            "XDG_CONFIG_HOME=" + home.file("config"),
            "XDG_STATE_HOME=" + home.file("state"),
            "TMPDIR=" + tmp.path(),
            "LANG=C.UTF-8",
            "PATH=/usr/bin:/bin"};
  }
  // The program, run by the test's user.
  std::unique_ptr<test::Child> start(const std::string& exe) {
    return std::make_unique<test::Child>("/usr/bin/setpriv", test::asUser(user, env(), {exe}));
  }
  std::string updateLog() { return test::slurp(home.file("config/Tarvelin/update.log")); }
  // The page's request, from the user's side: the local API answers no other user.
  test::RawReply page(const std::string& method, const std::string& path) {
    return test::rawRequestAs(user, 8765, test::pageRequestText(8765, method, path));
  }

  // Installs (with dpkg, as the system's administrator did) the package of tarvelin-dev.
  void installPackagedProgram() {
    const std::string deb = package("1.0.0-67", *readFile(test::devBin()));
    ASSERT_FALSE(deb.empty());
    std::string out;
    ASSERT_EQ(
        test::runProgram({"/usr/bin/dpkg", "--install", work.file("tarvelin_1.0.0-67_amd64.deb")},
                         "", &out),
        0)
        << out;
    ASSERT_TRUE(hasNetworkAdmin(kPackagedExe));
  }
  std::string package(const std::string& version, const std::string& program) {
    test::TestPackage p;
    p.version = version;
    p.files = {{kPackagedExe, program, 0755},
               {kInstallHelper, *readFile(test::installHelperBin()), 0755},
               {"/usr/share/polkit-1/actions/ir.tarvelin.update.policy",
                *readFile(test::sourceDir() + "/packaging/debian/ir.tarvelin.update.policy")}};
    p.postinst = test::kCapabilityPostinst;
    return test::buildPackage(p, work.path());
  }

  // Asks for the update and follows the progress until it is done or has failed.
  Json applyAndFollow() {
    const auto apply = page("POST", "/api/update/apply");
    EXPECT_EQ(apply.status, 200) << apply.body;
    Json p = Json::object();
    for (auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
      auto doc = parseJson(page("GET", "/api/update/progress").body);
      if (!doc) continue;
      p = *doc;
      if (p.value("done", false) || !p.value("error", std::string()).empty()) break;
    }
    return p;
  }

  // The relaunched program, once it serves; its process id from the update log.
  pid_t waitForSuccessor() {
    std::string status;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         status.empty() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(200ms)) {
      const auto r = page("GET", "/api/status");
      if (r.status == 200) status = r.body;
    }
    std::smatch m;
    const std::string log = updateLog();
    if (!std::regex_search(log, m, std::regex(R"(build 68 \(pid=(\d+), updated=true\))")))
      return -1;
    return std::stoi(m[1]);
  }
  static void endSuccessor(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // Publishes the next build as the package and as the plain executable.
  void publishNext() {
    const std::string next = *readFile(test::devNextBin());
    const std::string deb = package("1.1.0-68", next);
    ASSERT_FALSE(deb.empty());
    const std::string debUrl = "https://dl.invalid/releases/tarvelin_1.1.0-68_amd64.deb";
    test::publishFile(mirror.path(), "/releases/tarvelin_1.1.0-68_amd64.deb", deb);
    test::publishFile(mirror.path(), "/releases/tarvelin-68", next);
    test::publishDescriptor(mirror.path(),
                            test::packageDescriptorJSON(68, "1.1.0", next, debUrl, deb));
  }
  // Publishes the next build, lets polkit answer by rules and starts exe against the mirror.
  std::unique_ptr<test::Child> startUpdatable(const std::string& exe, const std::string& rules) {
    publishNext();
    polkit = std::make_unique<test::PolkitService>(scratch.path(), rules);
    EXPECT_TRUE(polkit->ok()) << polkit->failure();
    nginx = std::make_unique<test::Nginx>(
        ca, std::vector<test::MirrorSite>{{9451, mirror.path(), true, "", 0, 0}});
    auto old = start(exe);
    EXPECT_EQ(old->waitForLine("Tarvelin", 10s), kReady) << old->output();
    return old;
  }
  // A copy of tarvelin-dev in the user's folder, holding the capability as a user's setcap gave it.
  std::string capableCopyInUsersFolder() {
    const std::string exe = bin.file("tarvelin-dev");
    EXPECT_TRUE(writeFileAtomic(exe, *readFile(test::devBin()), 0755));
    EXPECT_EQ(chown(exe.c_str(), user.uid, user.gid), 0);
    EXPECT_EQ(test::runProgram({"/usr/sbin/setcap", "cap_net_admin=ep", exe}), 0);
    return exe;
  }
  std::unique_ptr<test::PolkitService> polkit;
  std::unique_ptr<test::Nginx> nginx;
};

// Whether the process runs with the right to configure the network.
bool runsWithNetworkAdmin(pid_t pid) {
  return test::slurp("/proc/" + std::to_string(pid) + "/status")
             .find("CapEff:\t0000000000001000") != std::string::npos;
}

TEST_F(PrivilegedUpdateE2E, PackagedProgramInstallsTheNextPackageThroughPolkit) {
  installPackagedProgram();
  if (HasFatalFailure()) return;
  auto old = startUpdatable(kPackagedExe, kAllow);
  if (HasFailure()) return;
  const Json p = applyAndFollow();
  EXPECT_TRUE(p.value("done", false)) << p.dump() << "\n" << updateLog();
  EXPECT_EQ(old->wait(20s), 0);
  const pid_t fresh = waitForSuccessor();
  EXPECT_GT(fresh, 0) << updateLog();

  EXPECT_EQ(test::installedTarvelinVersion(), "1.1.0-68");
  EXPECT_EQ(fileHash(kPackagedExe), fileHash(test::devNextBin()));
  EXPECT_TRUE(hasNetworkAdmin(kPackagedExe));
  const std::string log = updateLog();
  EXPECT_NE(log.find("نصب بستهٔ نسخهٔ جدید با اجازهٔ مدیر سیستم (pkexec)"), std::string::npos) << log;
  EXPECT_NE(log.find("بستهٔ نسخهٔ جدید نصب شد"), std::string::npos) << log;
  // The successor runs with the right to configure the network.
  EXPECT_TRUE(runsWithNetworkAdmin(fresh));
  endSuccessor(fresh);
}

TEST_F(PrivilegedUpdateE2E, PackagedProgramDeclinedKeepsRunningTheInstalledBuild) {
  installPackagedProgram();
  if (HasFatalFailure()) return;
  auto old = startUpdatable(kPackagedExe, kDeny);
  if (HasFailure()) return;
  const Json p = applyAndFollow();
  EXPECT_EQ(p.value("error", std::string()),
            "نصب بروزرسانی انجام نشد: اجازهٔ مدیر سیستم به دست نیامد")
      << p.dump() << "\n" << updateLog();
  EXPECT_FALSE(p.value("active", true));
  EXPECT_EQ(p.value("phase", std::string()), "install");
  EXPECT_EQ(page("GET", "/api/status").status, 200);
  EXPECT_EQ(test::installedTarvelinVersion(), "1.0.0-67");
  EXPECT_TRUE(hasNetworkAdmin(kPackagedExe));
  // The downloaded package and the copies handed to the helper are gone.
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
    EXPECT_TRUE(e.is_directory()) << e.path();
  }
  old->signal(SIGTERM);
  EXPECT_EQ(old->wait(5s), 0);
}

TEST_F(PrivilegedUpdateE2E, ProgramInTheUsersFolderKeepsItsCapabilityAcrossTheUpdate) {
  const std::string exe = capableCopyInUsersFolder();
  auto old = startUpdatable(exe, kAllow);
  if (HasFailure()) return;
  const Json p = applyAndFollow();
  EXPECT_TRUE(p.value("done", false)) << p.dump() << "\n" << updateLog();
  EXPECT_EQ(old->wait(20s), 0);
  const pid_t fresh = waitForSuccessor();
  EXPECT_GT(fresh, 0) << updateLog();
  EXPECT_EQ(fileHash(exe), fileHash(test::devNextBin()));
  EXPECT_TRUE(hasNetworkAdmin(exe));
  EXPECT_NE(updateLog().find("دادن دسترسی CAP_NET_ADMIN به نسخهٔ جدید"), std::string::npos);
  EXPECT_TRUE(runsWithNetworkAdmin(fresh));
  endSuccessor(fresh);
}

TEST_F(PrivilegedUpdateE2E, ProgramInTheUsersFolderComesBackWhenTheGrantIsDeclined) {
  const std::string current = *readFile(test::devBin());
  const std::string exe = capableCopyInUsersFolder();
  auto old = startUpdatable(exe, kDeny);
  if (HasFailure()) return;
  const Json p = applyAndFollow();
  EXPECT_EQ(
      p.value("error", std::string()),
      "دسترسی شبکه به نسخهٔ جدید داده نشد؛ نسخهٔ قبلی برگردانده شد: اجازهٔ مدیر سیستم به دست نیامد")
      << p.dump();
  EXPECT_FALSE(p.value("done", true));
  // The old file, with its capability, is back in its place, and the old program still serves.
  EXPECT_EQ(fileHash(exe), test::sha256Hex(current));
  EXPECT_TRUE(hasNetworkAdmin(exe));
  EXPECT_FALSE(fileExists(exe + ".old"));
  EXPECT_EQ(page("GET", "/api/status").status, 200);
  old->signal(SIGTERM);
  EXPECT_EQ(old->wait(5s), 0);
}

}  // namespace
}  // namespace tv
