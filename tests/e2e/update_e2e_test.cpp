// A running tarvelin-dev updates itself from an nginx mirror to the next build and hands over to
// it, in a private network and mount namespace that trusts the test's CA.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "base/format.h"
#include "base/fs.h"
#include "base/json.h"
#include "support/built.h"
#include "support/child.h"
#include "support/https_fake.h"
#include "support/netns.h"
#include "support/nginx.h"
#include "support/test_util.h"
#include "support/update_fixture.h"
#include "support/wine_linux.h"
#include "update/check.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
const std::string kReady = "Tarvelin is running. Open: http://127.0.0.1:8765/";

Json progressOf() {
  auto doc = parseJson(test::pageRequest(8765, "GET", "/api/update/progress").body);
  return doc ? *doc : Json::object();
}

struct UpdateE2E : ::testing::Test {
  test::TestCA ca;
  test::TempDir home, bin, tmp, mirror;
  void SetUp() override {
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    ASSERT_TRUE(test::trustCAInPrivateMounts(ca.certPem(), home.path()));
    // The relaunched program is orphaned by its predecessor; it comes to us to be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  std::vector<std::string> env() {
    return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"),
            "XDG_STATE_HOME=" + home.file("state"), "TMPDIR=" + tmp.path()};
  }
  // Follows the run the page started to its end: the old program exits once the new build is in
  // place, and the new one takes over the page's port.
  void waitForHandOver(test::Child& old) {
    bool sawDone = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      const Json p = progressOf();
      if (p.value("error", std::string()) != "") FAIL() << p.dump();
      if (p.value("done", false)) {
        sawDone = true;
        EXPECT_EQ(p["percent"], 100);
        EXPECT_EQ(p["phase"], "restart");
        EXPECT_EQ(p["total"], p["got"]);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(sawDone);
    ASSERT_EQ(old.wait(20s), 0);

    // The script waits for the old process, then the new one waits, pauses and takes the port.
    std::string status;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         status.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
      const auto r = test::pageRequest(8765, "GET", "/api/status");
      if (r.status == 200) status = r.body;
    }
    EXPECT_NE(status.find(R"("version":"1.0.0")"), std::string::npos) << status;
  }
  std::string updateLog() {
    auto log = readFile(home.file("config/Tarvelin/update.log"));
    return log ? *log : "";
  }
};

TEST_F(UpdateE2E, WithoutMirrorsNothingIsOfferedOrStarted) {
  test::Child app(test::devBin(), {}, env());
  ASSERT_EQ(app.waitForLine("Tarvelin", 10s), kReady) << app.output();
  const auto check = test::pageRequest(8765, "GET", "/api/update/check");
  EXPECT_EQ(check.status, 200);
  EXPECT_EQ(check.body,
            R"({"available":false,"version":"","build":0,"url":"","gzUrl":"","sha256":"","size":0,"notes":null,"current":"1.0.0"})"
            "\n");
  const auto apply = test::pageRequest(8765, "POST", "/api/update/apply");
  EXPECT_EQ(apply.status, 400);
  EXPECT_EQ(apply.body, "{\"error\":\"نسخهٔ جدیدی موجود نیست\"}\n");
  EXPECT_EQ(test::pageRequest(8765, "GET", "/api/update/progress").body,
            R"({"active":false,"done":false,"error":"","got":0,"percent":0,"phase":"","speed":0,"total":0})"
            "\n");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(5s), 0);
}

TEST_F(UpdateE2E, RunningProgramInstallsTheNextBuildAndHandsOver) {
  // The installed program: a copy of tarvelin-dev, which the update replaces.
  const std::string exe = bin.file("tarvelin-dev");
  ASSERT_TRUE(writeFileAtomic(exe, *readFile(test::devBin()), 0755));
  const std::string next = *readFile(test::devNextBin());
  test::publishFile(mirror.path(), "/releases/tarvelin-68.gz", test::gzipData(next));
  test::publishDescriptor(mirror.path(),
                          test::descriptorJSON(68, "1.1.0", "https://dl.invalid/releases/tarvelin-68",
                                               "https://dl.invalid/releases/tarvelin-68.gz", next));
  test::Nginx nginx(ca, {{9451, mirror.path(), true, "", 0, 0}});

  test::Child old(exe, {}, env());
  ASSERT_EQ(old.waitForLine("Tarvelin", 10s), kReady) << old.output();

  const auto check = test::pageRequest(8765, "GET", "/api/update/check");
  ASSERT_EQ(check.status, 200);
  EXPECT_EQ(check.body.rfind(R"({"available":true,"version":"1.1.0","build":68,)", 0), 0u) << check.body;
  EXPECT_NE(check.body.find(R"("current":"1.0.0"})"), std::string::npos) << check.body;

  // Two applies at once start one run; both are told it started.
  auto a = std::async(std::launch::async, [] { return test::pageRequest(8765, "POST", "/api/update/apply"); });
  auto b = std::async(std::launch::async, [] { return test::pageRequest(8765, "POST", "/api/update/apply"); });
  for (auto* f : {&a, &b}) {
    const auto r = f->get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"started\":true}\n");
  }
  ASSERT_NO_FATAL_FAILURE(waitForHandOver(old));

  const std::string log = updateLog();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(build 68 \(pid=(\d+), updated=true\))"))) << log;
  const pid_t fresh = std::stoi(m[1]);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(log.substr(at + 21, end - at - 21));  // without "YYYY-MM-DD HH:MM:SS  "
  }
  const std::string oldPid = std::to_string(old.pid());
  const std::string newPid = std::to_string(fresh);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "=== شروع Tarvelin build 67 (pid=" + oldPid + ", updated=false) ===",
                       "=== شروع بروزرسانی به نسخهٔ 1.1.0 (build 68) ===",
                       "دانلود از https://127.0.0.1:9451 …",
                       "دانلود و باز کردن کامل شد",
                       "تأیید صحت موفق (SHA-256 + اندازه + ELF)",
                       "فایل با موفقیت جایگزین شد",
                       "آمادهسازی خروج: حذف آیکون تری و بستن پروسههای WebView2…",
                       "اجرای نسخهٔ جدید (build 68) و خروجِ کاملِ نسخهٔ فعلی (PID " + oldPid + ")",
                       "=== شروع Tarvelin build 68 (pid=" + newPid + ", updated=true) ===",
                       "نسخهٔ جدید اجرا شد (PID " + newPid + ", build 68)؛ منتظر بستهشدن نسخهٔ قبلی (PID " + oldPid + ")",
                       "نسخهٔ قبلی بسته شد؛ گرفتن پورت و باز کردن پنجره",
                   }));

  // The new build is in place; the new program removed the old one and the private folder.
  EXPECT_EQ(*readFile(exe), next);
  EXPECT_FALSE(fileExists(exe + ".old"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  kill(fresh, SIGTERM);
  int st = 0;
  EXPECT_EQ(waitpid(fresh, &st, 0), fresh);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// What scripts/release.sh publishes is what a mirror serves: a running program finds the release,
// installs it and hands over to it. The release is made of our own builds (the next dev build for
// Linux), signed with the dev key in place of the product's.
TEST_F(UpdateE2E, PublishedReleaseUpdatesARunningProgram) {
  const std::string winExe = test::windowsExe("tarvelin-dev.exe");
  ASSERT_FALSE(winExe.empty()) << test::windowsExeMissing("tarvelin-dev.exe");
  test::TempDir linuxBin, out;
  const std::string next = *readFile(test::devNextBin());
  ASSERT_TRUE(writeFileAtomic(linuxBin.file("tarvelin"), next, 0755));
  ASSERT_TRUE(writeFileAtomic(out.file("key.pem"), test::devSigningKeyPem(), 0600));
  test::Child release("/bin/bash",
                      {test::sourceDir() + "/scripts/release.sh", "--key", out.file("key.pem"),
                       "--out", out.file("release"), "--linux-bin", linuxBin.path(), "--windows-exe",
                       winExe, "--build", "68", "--version", "1.1.0", "--url-base",
                       "https://dl.invalid"},
                      {"TARVELIN_SIGN=" + test::signBin()});
  ASSERT_EQ(release.wait(150s), 0) << release.output();

  // The tree a mirror serves, every file listed with its hash; the descriptors name the files
  // under the mirror's own path.
  const std::string tree = out.file("release/mirror");
  for (const char* f : {"linux-version.json", "linux-version.json.sig", "win-version.json",
                        "win-version.json.sig", "releases/68/tarvelin-68", "releases/68/tarvelin-68.gz",
                        "releases/68/Tarvelin-68.exe", "releases/68/Tarvelin-68.exe.gz",
                        "releases/68/tarvelin_1.1.0-68_amd64.deb"}) {
    EXPECT_TRUE(fileExists(joinPath(tree, f))) << f;
  }
  EXPECT_TRUE(fileExists(out.file("release/Tarvelin-Setup-1.1.0.exe")));
  const auto sums = readFile(out.file("release/SHA256SUMS"));
  ASSERT_TRUE(sums);
  EXPECT_NE(sums->find(test::sha256Hex(next) + "  mirror/releases/68/tarvelin-68\n"), std::string::npos)
      << *sums;
  const auto win = parseDescriptor(*readFile(joinPath(tree, "win-version.json")));
  ASSERT_TRUE(win);
  EXPECT_EQ(win->URL, "https://dl.invalid/releases/68/Tarvelin-68.exe");
  EXPECT_EQ(win->SHA256, test::sha256Hex(*readFile(winExe)));

  test::Nginx nginx(ca, {{9451, tree, true, "", 0, 0}});
  const std::string exe = bin.file("tarvelin-dev");
  ASSERT_TRUE(writeFileAtomic(exe, *readFile(test::devBin()), 0755));
  test::Child old(exe, {}, env());
  ASSERT_EQ(old.waitForLine("Tarvelin", 10s), kReady) << old.output();
  const auto check = test::pageRequest(8765, "GET", "/api/update/check");
  EXPECT_EQ(check.body.rfind(R"({"available":true,"version":"1.1.0","build":68,)", 0), 0u) << check.body;
  const auto apply = test::pageRequest(8765, "POST", "/api/update/apply");
  ASSERT_EQ(apply.status, 200) << apply.body;
  ASSERT_NO_FATAL_FAILURE(waitForHandOver(old));

  const std::string log = updateLog();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(build 68 \(pid=(\d+), updated=true\))"))) << log;
  EXPECT_EQ(*readFile(exe), next);
  const pid_t fresh = std::stoi(m[1]);
  kill(fresh, SIGTERM);
  EXPECT_EQ(waitpid(fresh, nullptr, 0), fresh);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace
}  // namespace tv
