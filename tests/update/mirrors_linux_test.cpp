// The update check, the download and the pipeline against real nginx mirrors over HTTPS, each
// test in its own network namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "base/base64.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/settings.h"
#include "support/https_fake.h"
#include "support/log_watch.h"
#include "support/netns.h"
#include "support/nginx.h"
#include "support/test_util.h"
#include "support/update_fixture.h"
#include "update/check.h"
#include "update/download.h"
#include "update/install.h"
#include "update/platform.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

std::string mirrorURL(int port) { return sprintf("https://127.0.0.1:%d", port); }

std::string randomBytes(std::size_t n, unsigned salt) {
  std::mt19937 gen(salt);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string elf(std::string_view body) { return std::string("\x7f" "ELF", 4) + std::string(body); }

struct UpdateMirrors : ::testing::Test {
  test::TestCA ca;
  test::TempDir work;
  std::unique_ptr<test::ScopedEnv> config;

  void SetUp() override {
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    config = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", work.file("config"));
    for (int i = 1; i <= 4; ++i) makeDirs(root(i));
  }
  std::string root(int i) { return work.file("m" + std::to_string(i)); }
  UpdateSource source(const std::vector<std::string>& mirrors) {
    UpdateSource s;
    s.mirrors = mirrors;
    s.publicKey = buildSettings().updatePublicKey;
    s.extraCAPem = ca.certPem();
    return s;
  }
  // Sites 9451..9454 serving m1..m4; the first answers 500 when firstFails.
  std::unique_ptr<test::Nginx> fourMirrors(bool firstFails) {
    std::vector<test::MirrorSite> sites;
    for (int i = 1; i <= 4; ++i) sites.push_back({9450 + i, root(i), true, "", 0, 0});
    if (firstFails) sites[0].status = 500;
    return std::make_unique<test::Nginx>(ca, sites);
  }
};

enum class Sig { Good, Missing, Wrong, Base64 };

void serve(const std::string& root, const std::string& text, Sig sig = Sig::Good) {
  switch (sig) {
    case Sig::Good:
      return test::publishDescriptor(root, text);
    case Sig::Missing:
      return test::publishDescriptor(root, text, std::nullopt);
    case Sig::Wrong:
      return test::publishDescriptor(root, text, test::signWith(test::otherSigningKeyPem(), text));
    case Sig::Base64:
      return test::publishDescriptor(root, text,
                                     base64Encode(test::signWith(test::devSigningKeyPem(), text)));
  }
}

TEST_F(UpdateMirrors, CheckTakesTheFirstValidSignedDescriptor) {
  auto nginx = fourMirrors(true);
  const std::string file = elf("new program");
  const auto desc = [&](long long build, const std::string& url = "/f/t", const std::string& gz = "") {
    return test::descriptorJSON(build, sprintf("1.%d", build), url, gz, file);
  };
  struct Served {
    int mirror;
    std::string text;
    Sig sig = Sig::Good;
  };
  struct Case {
    const char* name;
    std::vector<Served> served;
    bool available;
    long long build;
    std::vector<int> badSignatures;  // mirrors whose descriptor is skipped for its signature
  } cases[] = {
      {"500, broken JSON, then valid", {{2, R"({"build":68,)"}, {3, desc(68)}}, true, 68, {}},
      {"an older build first wins", {{2, desc(60)}, {3, desc(68)}}, false, 60, {}},
      {"build 67 is not newer", {{2, desc(67)}}, false, 67, {}},
      {"missing signature", {{2, desc(68), Sig::Missing}, {3, desc(69)}}, true, 69, {2}},
      {"wrong signature, then base64", {{2, desc(70), Sig::Wrong}, {3, desc(71), Sig::Base64}}, true, 71, {2}},
      {"newer without any file", {{2, desc(68, "", "")}}, false, 68, {}},
      {"only gzUrl", {{2, desc(68, "", "/f/t.gz")}}, true, 68, {}},
      {"no hash is no descriptor",
       {{2, R"({"build":68,"url":"/f/t","size":5,"sha256":""})"}, {4, desc(72)}}, true, 72, {}},
      {"nothing valid anywhere", {{2, R"({"build":68,"url":"/f/t","size":0,"sha256":")" + std::string(64, 'a') + R"("})"}}, false, 0, {}},
  };
  const std::vector<std::string> mirrors = {mirrorURL(9451), mirrorURL(9452), mirrorURL(9453),
                                            mirrorURL(9454)};
  for (const auto& c : cases) {
    for (int i = 1; i <= 4; ++i) {
      removeFile(joinPath(root(i), descriptorName()));
      removeFile(joinPath(root(i), descriptorName()) + ".sig");
    }
    for (const auto& s : c.served) serve(root(s.mirror), s.text, s.sig);
    test::LogWatch mark;
    const UpdateInfo info = checkUpdate(source(mirrors));
    EXPECT_EQ(info.Available, c.available) << c.name;
    EXPECT_EQ(info.Build, c.build) << c.name;
    EXPECT_EQ(info.Current, "1.0.0") << c.name;
    if (c.build > 0) {
      EXPECT_EQ(info.Version, sprintf("1.%d", c.build)) << c.name;
    }
    std::vector<std::string> expected;
    for (int m : c.badSignatures) {
      expected.push_back(sprintf("امضای فایل نسخهٔ میرر %s معتبر نیست؛ از این میرر صرفنظر شد", mirrorURL(9450 + m)));
    }
    EXPECT_EQ(mark.messages(), expected) << c.name;
  }
}

TEST_F(UpdateMirrors, CheckJoinsTrailingSlashesToOne) {
  auto nginx = fourMirrors(false);
  serve(root(2), test::descriptorJSON(68, "1.1", "/f/t", "", "x"));
  const UpdateInfo info = checkUpdate(source({mirrorURL(9451) + "/", mirrorURL(9452) + "///"}));
  EXPECT_TRUE(info.Available);
  const auto reqs = nginx->requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0], "9451 GET /linux-version.json 404 -");
  EXPECT_EQ(reqs[1], "9452 GET /linux-version.json 200 -");
  EXPECT_EQ(reqs[2], "9452 GET /linux-version.json.sig 200 -");
}

TEST_F(UpdateMirrors, SixSegmentsOfAThousandBytes) {
  auto nginx = fourMirrors(false);
  const std::string file = randomBytes(1000, 1);
  test::publishFile(root(1), "/files/t-68", file);
  UpdateProgress p;
  test::LogWatch mark;
  const std::string dest = work.file("dest");
  // Neither the descriptor's host nor its query ever reaches the network.
  ASSERT_TRUE(downloadUpdate(source({mirrorURL(9451)}), p,
                             "https://descriptor-host.invalid:1/files/t-68?secret=1", dest));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_FALSE(fileExists(dest + ".part"));
  auto reqs = nginx->requests();
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[0], "9451 GET /files/t-68 206 bytes=0-0");
  std::sort(reqs.begin() + 1, reqs.end());
  EXPECT_EQ(std::vector<std::string>(reqs.begin() + 1, reqs.end()),
            (std::vector<std::string>{
                "9451 GET /files/t-68 206 bytes=0-165", "9451 GET /files/t-68 206 bytes=166-331",
                "9451 GET /files/t-68 206 bytes=332-497", "9451 GET /files/t-68 206 bytes=498-663",
                "9451 GET /files/t-68 206 bytes=664-829", "9451 GET /files/t-68 206 bytes=830-999"}));
  const auto d = p.snapshot();
  EXPECT_EQ(d.got, 1000);
  EXPECT_EQ(d.total, 1000);
  EXPECT_EQ(d.percent, 100);
  EXPECT_EQ(mark.messages(), std::vector<std::string>{"دانلود از https://127.0.0.1:9451 …"});
}

TEST_F(UpdateMirrors, FailingMirrorThenOneWithoutRanges) {
  std::vector<test::MirrorSite> sites = {{9451, root(1), true, "", 500, 0},
                                         {9452, root(2), false, "", 0, 0}};
  test::Nginx nginx(ca, sites);
  const std::string file = randomBytes(300000, 2);
  test::publishFile(root(2), "/f/t", file);
  UpdateProgress p;
  test::LogWatch mark;
  const std::string dest = work.file("dest");
  ASSERT_TRUE(downloadUpdate(source({mirrorURL(9451) + "/", mirrorURL(9452)}), p, "/f/t", dest));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_EQ(p.snapshot().total, 300000);
  EXPECT_EQ(p.snapshot().got, 300000);
  EXPECT_EQ(mark.messages(), (std::vector<std::string>{
                              "دانلود از https://127.0.0.1:9451/ …",
                              "میرر ناموفق (https://127.0.0.1:9451/): وضعیت 500",
                              "دانلود از https://127.0.0.1:9452 …",
                          }));
  const auto reqs = nginx.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2], "9452 GET /f/t 200 bytes=0-0");  // the probe: ranges ignored
  EXPECT_EQ(reqs[3], "9452 GET /f/t 200 -");          // one stream for the whole file
}

TEST_F(UpdateMirrors, SingleStreamResumesAndTakesACompleteFile) {
  std::vector<test::MirrorSite> sites = {{9451, root(1), true, "", 0, 0},
                                         {9452, root(2), false, "", 0, 0}};
  test::Nginx nginx(ca, sites);
  const std::string file = randomBytes(6 << 20, 3);
  test::publishFile(root(1), "/f/t", file);
  test::publishFile(root(2), "/f/t", file);
  const std::string dest = work.file("dest");
  const UpdateSource src = source({mirrorURL(9451)});

  // 5 MiB already there, and a mirror answering the rest with 206.
  (void)writeFileAtomic(dest + ".part", file.substr(0, 5 << 20));
  UpdateProgress p;
  test::LogWatch mark;
  ASSERT_TRUE(downloadProgress(src, p, mirrorURL(9451) + "/f/t", dest));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_EQ(mark.messages(), std::vector<std::string>{"ادامهٔ دانلود از 5 مگابایت"});
  EXPECT_EQ(p.snapshot().got, 6 << 20);
  EXPECT_EQ(p.snapshot().total, 6 << 20);
  EXPECT_EQ(p.snapshot().percent, 100);

  // The whole file already there: 416, and the work file becomes the file.
  (void)writeFileAtomic(dest + ".part", file);
  removeFile(dest);
  ASSERT_TRUE(downloadProgress(src, p, mirrorURL(9451) + "/f/t", dest));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_FALSE(fileExists(dest + ".part"));

  // A mirror without ranges sends the whole file: the work file starts over.
  (void)writeFileAtomic(dest + ".part", std::string(5 << 20, 'z'));
  ASSERT_TRUE(downloadProgress(src, p, mirrorURL(9452) + "/f/t", dest));
  EXPECT_EQ(*readFile(dest), file);

  const auto reqs = nginx.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0], "9451 GET /f/t 206 bytes=5242880-");
  EXPECT_EQ(reqs[1], "9451 GET /f/t 416 bytes=6291456-");
  EXPECT_EQ(reqs[2], "9452 GET /f/t 200 bytes=5242880-");
}

TEST_F(UpdateMirrors, WatchdogMovesOnFromStallingMirrors) {
  const long long size = 400000;
  test::StallingUpstream rangedStall(9461, size, true);
  test::StallingUpstream streamStall(9462, size, false);
  std::vector<test::MirrorSite> sites = {{9451, root(1), true, "", 0, 9461},
                                         {9452, root(2), true, "", 0, 9462},
                                         {9453, root(3), false, "", 0, 0}};
  test::Nginx nginx(ca, sites);
  const std::string file = randomBytes(size, 4);
  test::publishFile(root(3), "/f/t", file);
  UpdateSource src = source({mirrorURL(9451), mirrorURL(9452), mirrorURL(9453)});
  src.stallLimit = 600ms;
  src.watchInterval = 100ms;
  const std::string dest = work.file("dest");
  UpdateProgress p;
  test::LogWatch mark;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(downloadUpdate(src, p, "/f/t", dest));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  EXPECT_EQ(*readFile(dest), file);
  const auto lines = mark.messages();
  ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[1].rfind("میرر ناموفق (https://127.0.0.1:9451): ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("canceled"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3].rfind("میرر ناموفق (https://127.0.0.1:9452): ", 0), 0u) << lines[3];

  // A stalled single stream keeps what it got for the next attempt to resume.
  removeFile(dest);
  src.mirrors = {mirrorURL(9452)};
  Status st = downloadUpdate(src, p, "/f/t", dest);
  ASSERT_FALSE(st);
  EXPECT_FALSE(fileExists(dest));
  EXPECT_EQ(fileSize(dest + ".part").value_or(0), 100u);
}

TEST_F(UpdateMirrors, HostileMirrorsFailWithoutHarm) {
  test::HttpsFake fake(ca);
  // Ranges promised by the probe, but a segment gets the whole file.
  fake.on("/seg", [](const test::FakeRequest& r) {
    test::FakeReply rep = test::FakeReply::text(200, std::string(1000, 'a'));
    if (r.header("range") == "bytes=0-0") {
      rep.status = 206;
      rep.body = "a";
      rep.headers.push_back({"Content-Range", "bytes 0-0/1000"});
    }
    return rep;
  });
  // A terabyte announced.
  fake.on("/huge", [](const test::FakeRequest&) {
    test::FakeReply rep = test::FakeReply::text(206, "a");
    rep.headers.push_back({"Content-Range", "bytes 0-0/1099511627776"});
    return rep;
  });
  // A resume that does not continue where the work file ends.
  fake.on("/shifted", [](const test::FakeRequest&) {
    test::FakeReply rep = test::FakeReply::text(206, "bbbb");
    rep.headers.push_back({"Content-Range", "bytes 0-3/4"});
    return rep;
  });
  const UpdateSource src = source({fake.url()});
  const std::string dest = work.file("dest");
  UpdateProgress p;
  Status seg = segmentedDownload(src, p, fake.url("/seg"), dest, 6);
  ASSERT_FALSE(seg);
  EXPECT_EQ(seg.error().message(), "وضعیت 200");
  EXPECT_FALSE(fileExists(dest + ".part"));

  Status huge = segmentedDownload(src, p, fake.url("/huge"), dest, 6);
  ASSERT_FALSE(huge);
  EXPECT_FALSE(fileExists(dest + ".part"));

  (void)writeFileAtomic(dest + ".part", "aa");
  Status shifted = downloadProgress(src, p, fake.url("/shifted"), dest);
  ASSERT_FALSE(shifted);
  EXPECT_EQ(*readFile(dest + ".part"), "aa");
  EXPECT_FALSE(fileExists(dest));
}

struct Installed {
  UpdateProgressData progress;
  std::vector<std::string> log;
  std::string relaunched;
  std::vector<std::string> hooks;
};

TEST_F(UpdateMirrors, PipelineChecksEverythingBeforeReplacing) {
  auto nginx = fourMirrors(false);
  const std::string fresh = elf(randomBytes(200000, 5));
  const std::string notElf = "MZ" + randomBytes(1000, 6);
  test::publishFile(root(1), "/f/new", fresh);
  test::publishFile(root(1), "/f/new.gz", test::gzipData(fresh));
  test::publishFile(root(1), "/f/broken.gz", "not gzip at all");
  test::publishFile(root(1), "/f/mz", notElf);
  const std::string hash = test::sha256Hex(fresh);
  const auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    const char* name;
    std::string url, gzUrl, sha256;
    long long size;
    bool exeFolderMissing;
    std::string error;  // empty: installed
  } cases[] = {
      {"gzUrl is preferred", "/f/missing", "/f/new.gz", hash, (long long)fresh.size(), false, ""},
      {"plain url, upper-case hash", "/f/new", "", upper(hash), (long long)fresh.size(), false, ""},
      {"tampered", "/f/new", "", test::sha256Hex("other"), (long long)fresh.size(), false,
       "تأیید صحت (SHA-256) ناموفق بود؛ بروزرسانی لغو شد"},
      {"wrong size", "/f/new", "", hash, (long long)fresh.size() + 1, false, "اندازهٔ فایل دانلودشده نادرست است"},
      {"not an ELF program", "/f/mz", "", test::sha256Hex(notElf), (long long)notElf.size(), false,
       "فایل دانلودشده معتبر نیست"},
      {"nothing to download", "/f/none", "", hash, (long long)fresh.size(), false, "دانلود ناموفق: وضعیت 404"},
      {"broken gzip", "", "/f/broken.gz", hash, (long long)fresh.size(), false, "باز کردن فایل فشرده ناموفق: "},
      {"executable cannot be replaced", "/f/new", "", hash, (long long)fresh.size(), true,
       "جایگزینی فایل ناموفق: rename "},
  };
  for (const auto& c : cases) {
    test::TempDir app;
    test::TempDir tmp;
    const std::string exe = c.exeFolderMissing ? app.file("gone/tarvelin") : app.file("tarvelin");
    (void)writeFileAtomic(exe, "old program", 0755);
    UpdateInfo info;
    info.Version = "1.1";
    info.Build = 68;
    info.URL = c.url;
    info.GzURL = c.gzUrl;
    info.SHA256 = c.sha256;
    info.Size = c.size;
    InstallPlan plan;
    plan.exe = exe;
    plan.tempDir = tmp.path();
    plan.linger = 0ms;
    Installed got;
    plan.stopEngine = [&] { got.hooks.push_back("stop"); };
    plan.prepareExit = [&] { got.hooks.push_back("prepare"); };
    plan.relaunchAndExit = [&](const std::string& e) { got.relaunched = e; };
    UpdateProgress progress;
    ASSERT_TRUE(progress.begin());
    test::LogWatch mark;
    runUpdate(source({mirrorURL(9451)}), progress, info, plan);
    const auto d = progress.snapshot();
    const auto lines = mark.messages();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front(), "=== شروع بروزرسانی به نسخهٔ 1.1 (build 68) ===") << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(d.error.rfind(c.error, 0), 0u) << c.name << ": " << d.error;
      EXPECT_FALSE(d.active) << c.name;
      EXPECT_FALSE(d.done) << c.name;
      EXPECT_TRUE(got.relaunched.empty()) << c.name;
      if (!c.exeFolderMissing) {
        EXPECT_EQ(*readFile(exe), "old program") << c.name;
      }
      EXPECT_FALSE(fileExists(exe + ".old")) << c.name;
      if (c.error.rfind("دانلود ناموفق", 0) != 0 && !c.exeFolderMissing) {
        // Nothing of a rejected download is left behind.
        for (const char* left : {"", ".gz", ".part", ".gz.part"}) {
          EXPECT_FALSE(fileExists(tmp.file("tarvelin-68") + left)) << c.name << left;
        }
      }
      if (c.exeFolderMissing) {
        EXPECT_EQ(lines.back().rfind("جایگزینی ناموفق: rename ", 0), 0u) << lines.back();
        EXPECT_TRUE(fileExists(tmp.file("tarvelin-68"))) << "kept for another try";
      }
      continue;
    }
    EXPECT_EQ(d.error, "") << c.name;
    EXPECT_TRUE(d.done) << c.name;
    EXPECT_EQ(d.percent, 100) << c.name;
    EXPECT_EQ(d.phase, "restart") << c.name;
    EXPECT_EQ(*readFile(exe), fresh) << c.name;
    EXPECT_EQ(*readFile(exe + ".old"), "old program") << c.name;
    struct stat st {};
    stat(exe.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
    EXPECT_EQ(got.relaunched, exe) << c.name;
    EXPECT_EQ(got.hooks, (std::vector<std::string>{"stop", "prepare"})) << c.name;
    EXPECT_FALSE(fileExists(tmp.file("tarvelin-68"))) << c.name;
    EXPECT_FALSE(fileExists(tmp.file("tarvelin-68.gz"))) << c.name;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "=== شروع بروزرسانی به نسخهٔ 1.1 (build 68) ===",
                         "دانلود از https://127.0.0.1:9451 …",
                         "دانلود و باز کردن کامل شد",
                         "تأیید صحت موفق (SHA-256 + اندازه + ELF)",
                         "فایل با موفقیت جایگزین شد",
                         "آمادهسازی خروج: حذف آیکون تری و بستن پروسههای WebView2…",
                         sprintf("اجرای نسخهٔ جدید (build 68) و خروجِ کاملِ نسخهٔ فعلی (PID %d)", getpid()),
                     }))
        << c.name;
  }
}

}  // namespace
}  // namespace tv
