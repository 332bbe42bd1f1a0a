// The update check, the download and the pipeline against real nginx mirrors over HTTPS, each
// test in its own network namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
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

// No trailing slash, so tests that need one add it themselves and log lines can be matched against
// exactly this text.
std::string mirrorURL(int port) { return sprintf("https://127.0.0.1:%d", port); }

// The generator's output is fixed by its seed, so the same salt always gives the same bytes and a
// failing test can be repeated. Files that must differ at equal size use different salts. Only the
// low byte of each generated number is kept.
std::string randomBytes(std::size_t n, unsigned salt) {
  std::mt19937 gen(salt);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
// would be one. The result is four bytes longer than body, which callers subtract when they need
// an exact size.
std::string elf(std::string_view body) { return std::string("\x7f" "ELF", 4) + std::string(body); }

// Gives each test a certificate authority, a scratch folder with one root per mirror, and a
// configuration folder of its own. Members are destroyed in reverse order, so the environment
// setting goes before the folder it points into.
struct UpdateMirrors : ::testing::Test {
  test::TestCA ca;
  test::TempDir work;
  std::unique_ptr<test::ScopedEnv> config;

  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so no test binds its ports
    // outside the private network. The fixed port numbers used throughout rely on that.
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    config = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", work.file("config"));
    for (int i = 1; i <= 4; ++i) makeDirs(root(i));
  }
  std::string root(int i) { return work.file("m" + std::to_string(i)); }
  // The order of mirrors is the order in which they are tried. The test authority is passed as an
  // extra certificate, since the HTTPS certificates of these local servers come from it. The
  // public key is the build's own, so descriptors signed by the development key have to match it.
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
    // Site i listens on 9450 + i and serves root(i), so m3 is reached at port 9453. The fields
    // after the root are the range support, an unused text, a fixed status (0 for normal serving)
    // and the port of an upstream (0 for none).
    for (int i = 1; i <= 4; ++i) sites.push_back({9450 + i, root(i), true, "", 0, 0});
    if (firstFails) sites[0].status = 500;
    return std::make_unique<test::Nginx>(ca, sites);
  }
};

// How a descriptor's .sig file is made: a valid signature, none at all, one by a different key, or
// a valid one written as base64 text. The check accepts the last form too.
enum class Sig { Good, Missing, Wrong, Base64 };

void serve(const std::string& root, const std::string& text, Sig sig = Sig::Good) {
  switch (sig) {
    case Sig::Good:
      return test::publishDescriptor(root, text);
    case Sig::Missing:
      // The signature argument has to be given as nullopt here; leaving it out, as the Good case
      // does, publishes a valid signature.
      return test::publishDescriptor(root, text, std::nullopt);
    case Sig::Wrong:
      // The signature covers the right text but comes from another key, so only checking it
      // against the configured public key can reject it.
      return test::publishDescriptor(root, text, test::signWith(test::otherSigningKeyPem(), text));
    case Sig::Base64:
      return test::publishDescriptor(root, text,
                                     base64Encode(test::signWith(test::devSigningKeyPem(), text)));
  }
}

// Mirror 1 answers 500 in every case, so each result also shows that the check gets past a failing
// server. The table then varies what mirrors 2 to 4 publish.
TEST_F(UpdateMirrors, CheckTakesTheFirstValidSignedDescriptor) {
  auto nginx = fourMirrors(true);
  const std::string file = elf("new program");
  // The version text is derived from the build, so desc(68) carries "1.68". That lets the loop
  // work out the expected version from the build number alone. By default only the plain url is
  // filled in.
  const auto desc = [&](long long build, const std::string& url = "/f/t", const std::string& gz = "") {
    return test::descriptorJSON(build, sprintf("1.%d", build), url, gz, file);
  };
  // One descriptor to publish. A mirror without an entry has no descriptor and answers 404.
  struct Served {
    int mirror;
    std::string text;
    Sig sig = Sig::Good;
  };
  // The first descriptor that is well formed and validly signed ends the search, even if a later
  // mirror has a newer build: with build 60 on mirror 2 and 68 on mirror 3 the result is 60 and no
  // update. A descriptor with an empty hash or a size of 0 does not count as one, and a build with
  // neither url nor gzUrl is reported but not available.
  struct Case {
    const char* name;
    std::vector<Served> served;
    bool available;
    // The build reported, whether or not it is newer than the running one; 0 when no mirror had a
    // valid descriptor.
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
    // The roots are shared by all cases, so both files are removed from every mirror first. A
    // signature left over from an earlier case would otherwise spoil the one that wants it
    // missing.
    for (int i = 1; i <= 4; ++i) {
      removeFile(joinPath(root(i), descriptorName()));
      removeFile(joinPath(root(i), descriptorName()) + ".sig");
    }
    for (const auto& s : c.served) serve(root(s.mirror), s.text, s.sig);
    // Started after publishing and just before the check, so the messages compared below belong to
    // this case.
    test::LogWatch mark;
    const UpdateInfo info = checkUpdate(source(mirrors));
    EXPECT_EQ(info.Available, c.available) << c.name;
    EXPECT_EQ(info.Build, c.build) << c.name;
    // The running version is filled in even when no mirror gave a valid descriptor.
    EXPECT_EQ(info.Current, "1.0.0") << c.name;
    // With build 0 there is no descriptor and so no version to compare.
    if (c.build > 0) {
      EXPECT_EQ(info.Version, sprintf("1.%d", c.build)) << c.name;
    }
    // Only signature failures are logged. The 500, the 404s, the broken JSON and the descriptors
    // without hash or size are passed over silently, so the whole list has to match, for example
    // one line naming port 9452 for mirror 2.
    std::vector<std::string> expected;
    for (int m : c.badSignatures) {
      expected.push_back(sprintf("امضای فایل نسخهٔ میرر %s معتبر نیست؛ از این میرر صرفنظر شد", mirrorURL(9450 + m)));
    }
    EXPECT_EQ(mark.messages(), expected) << c.name;
  }
}

// Mirror addresses may end in any number of slashes; the requests that reach the server still have
// a single one before the file name.
TEST_F(UpdateMirrors, CheckJoinsTrailingSlashesToOne) {
  auto nginx = fourMirrors(false);
  serve(root(2), test::descriptorJSON(68, "1.1", "/f/t", "", "x"));
  const UpdateInfo info = checkUpdate(source({mirrorURL(9451) + "/", mirrorURL(9452) + "///"}));
  EXPECT_TRUE(info.Available);
  const auto reqs = nginx->requests();
  // Asserted first because the indexes below would run past the end of a shorter list. Each entry
  // is port, method, path, status and the Range header, or "-" without one.
  ASSERT_GE(reqs.size(), 3u);
  // Mirror 1 has no descriptor, and its signature is not asked for after the 404: the next request
  // already goes to mirror 2.
  EXPECT_EQ(reqs[0], "9451 GET /linux-version.json 404 -");
  EXPECT_EQ(reqs[1], "9452 GET /linux-version.json 200 -");
  EXPECT_EQ(reqs[2], "9452 GET /linux-version.json.sig 200 -");
}

// Shows how a file is split: 1000 / 6 is 166, so five segments take 166 bytes each, 830 in all,
// and the last takes the remaining 170, bytes 830 to 999.
TEST_F(UpdateMirrors, SixSegmentsOfAThousandBytes) {
  auto nginx = fourMirrors(false);
  const std::string file = randomBytes(1000, 1);
  test::publishFile(root(1), "/files/t-68", file);
  UpdateProgress p;
  test::LogWatch mark;
  const std::string dest = work.file("dest");
  // Neither the descriptor's host nor its query ever reaches the network.
  ASSERT_TRUE(downloadUpdate(source({mirrorURL(9451)}), p,
                             "https://descriptor-host.invalid:1/files/t-68?secret=1", dest,
                             ExpectedSize::exactly(1000)));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_FALSE(fileExists(dest + ".part"));
  // A copy that can be changed, since it is sorted below.
  auto reqs = nginx->requests();
  // One probe for the first byte, then the six segments.
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[0], "9451 GET /files/t-68 206 bytes=0-0");
  // The segments run side by side and may arrive in any order, while the probe is always first and
  // stays out of the sort. Sorting as text puts these ranges in numeric order because their first
  // digits rise: 0, 1, 3, 4, 6, 8.
  std::sort(reqs.begin() + 1, reqs.end());
  EXPECT_EQ(std::vector<std::string>(reqs.begin() + 1, reqs.end()),
            (std::vector<std::string>{
                "9451 GET /files/t-68 206 bytes=0-165", "9451 GET /files/t-68 206 bytes=166-331",
                "9451 GET /files/t-68 206 bytes=332-497", "9451 GET /files/t-68 206 bytes=498-663",
                "9451 GET /files/t-68 206 bytes=664-829", "9451 GET /files/t-68 206 bytes=830-999"}));
  const auto d = p.snapshot();
  // The byte fetched by the probe is not counted, or this would be 1001.
  EXPECT_EQ(d.got, 1000);
  EXPECT_EQ(d.total, 1000);
  EXPECT_EQ(d.percent, 100);
  EXPECT_EQ(mark.messages(), std::vector<std::string>{"دانلود از https://127.0.0.1:9451 …"});
}

// Moves from a mirror that answers 500 to one that ignores ranges, where the download falls back
// from segments to one stream.
TEST_F(UpdateMirrors, FailingMirrorThenOneWithoutRanges) {
  std::vector<test::MirrorSite> sites = {{9451, root(1), true, "", 500, 0},
                                         {9452, root(2), false, "", 0, 0}};
  test::Nginx nginx(ca, sites);
  const std::string file = randomBytes(300000, 2);
  test::publishFile(root(2), "/f/t", file);
  UpdateProgress p;
  test::LogWatch mark;
  const std::string dest = work.file("dest");
  // The first address keeps its trailing slash, and the log lines below name the mirror exactly as
  // it was given.
  ASSERT_TRUE(downloadUpdate(source({mirrorURL(9451) + "/", mirrorURL(9452)}), p, "/f/t", dest,
                             ExpectedSize::exactly(300000)));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_EQ(p.snapshot().total, 300000);
  EXPECT_EQ(p.snapshot().got, 300000);
  EXPECT_EQ(mark.messages(), (std::vector<std::string>{
                              "دانلود از https://127.0.0.1:9451/ …",
                              "میرر ناموفق (https://127.0.0.1:9451/): وضعیت 500",
                              "دانلود از https://127.0.0.1:9452 …",
                          }));
  const auto reqs = nginx.requests();
  // Two requests come before the second mirror's probe, so a 500 on the probe does not by itself
  // end the try on the first mirror.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2], "9452 GET /f/t 200 bytes=0-0");  // the probe: ranges ignored
  EXPECT_EQ(reqs[3], "9452 GET /f/t 200 -");          // one stream for the whole file
}

// Calls the single-stream download directly with a full URL, in three situations that differ in
// what the work file holds and how the mirror answers a range. The same dest and progress object
// go through all three.
TEST_F(UpdateMirrors, SingleStreamResumesAndTakesACompleteFile) {
  std::vector<test::MirrorSite> sites = {{9451, root(1), true, "", 0, 0},
                                         {9452, root(2), false, "", 0, 0}};
  test::Nginx nginx(ca, sites);
  const std::string file = randomBytes(6 << 20, 3);
  test::publishFile(root(1), "/f/t", file);
  test::publishFile(root(2), "/f/t", file);
  const std::string dest = work.file("dest");
  const UpdateSource src = source({mirrorURL(9451)});
  const auto size = ExpectedSize::exactly(6 << 20);

  // 5 MiB already there, and a mirror answering the rest with 206.
  (void)writeFileAtomic(dest + ".part", file.substr(0, 5 << 20));
  UpdateProgress p;
  test::LogWatch mark;
  ASSERT_TRUE(downloadProgress(src, p, mirrorURL(9451) + "/f/t", dest, size));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_EQ(mark.messages(), std::vector<std::string>{"ادامهٔ دانلود از 5 مگابایت"});
  // The bytes already on disk count as received, and the total is the size of the whole file
  // rather than of the 1 MiB that was still to come.
  EXPECT_EQ(p.snapshot().got, 6 << 20);
  EXPECT_EQ(p.snapshot().total, 6 << 20);
  EXPECT_EQ(p.snapshot().percent, 100);

  // The whole file already there: 416, and the work file becomes the file.
  (void)writeFileAtomic(dest + ".part", file);
  // The first download left the finished file here. Without removing it, the next comparison would
  // hold even if the work file were never renamed.
  removeFile(dest);
  ASSERT_TRUE(downloadProgress(src, p, mirrorURL(9451) + "/f/t", dest, size));
  EXPECT_EQ(*readFile(dest), file);
  EXPECT_FALSE(fileExists(dest + ".part"));

  // A mirror without ranges sends the whole file: the work file starts over.
  (void)writeFileAtomic(dest + ".part", std::string(5 << 20, 'z'));
  ASSERT_TRUE(downloadProgress(src, p, mirrorURL(9452) + "/f/t", dest, size));
  EXPECT_EQ(*readFile(dest), file);

  const auto reqs = nginx.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // 5 << 20 is 5242880, the length of the work file, so the request starts at the first byte not
  // yet there. In the next request the offset is 6 << 20 = 6291456, one past the last byte, which
  // is why the server answers 416.
  EXPECT_EQ(reqs[0], "9451 GET /f/t 206 bytes=5242880-");
  EXPECT_EQ(reqs[1], "9451 GET /f/t 416 bytes=6291456-");
  // The range was asked for but the answer is 200, which means the body starts at byte 0.
  // Appending it to the 5 MiB of z would give an 11 MiB file.
  EXPECT_EQ(reqs[2], "9452 GET /f/t 200 bytes=5242880-");
}

// Two mirrors stop sending in the middle of a transfer, one while serving ranges and one as a
// single stream. The download has to give up on each by itself and finish from the third.
TEST_F(UpdateMirrors, WatchdogMovesOnFromStallingMirrors) {
  const long long size = 400000;
  test::StallingUpstream rangedStall(9461, size, true);
  test::StallingUpstream streamStall(9462, size, false);
  // The first two sites pass requests on to the stalling servers at 9461 and 9462; only the third
  // serves a file from its root.
  std::vector<test::MirrorSite> sites = {{9451, root(1), true, "", 0, 9461},
                                         {9452, root(2), true, "", 0, 9462},
                                         {9453, root(3), false, "", 0, 0}};
  test::Nginx nginx(ca, sites);
  const std::string file = randomBytes(size, 4);
  test::publishFile(root(3), "/f/t", file);
  UpdateSource src = source({mirrorURL(9451), mirrorURL(9452), mirrorURL(9453)});
  // Shortened so that the test is quick: a transfer without progress for 600 ms is dropped at one
  // of the checks made every 100 ms. Two such stalls fit well within the 8 seconds allowed below.
  src.stallLimit = 600ms;
  src.watchInterval = 100ms;
  const std::string dest = work.file("dest");
  UpdateProgress p;
  test::LogWatch mark;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(downloadUpdate(src, p, "/f/t", dest, ExpectedSize::exactly(size)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  EXPECT_EQ(*readFile(dest), file);
  const auto lines = mark.messages();
  // A start line and a failure line for each of the first two mirrors, then the start line of the
  // third. The failures are therefore at indexes 1 and 3.
  ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
  // rfind with position 0 can only match at the very start, so this tests for a prefix. The rest
  // of the line is the reason, which has to show that the transfer was canceled.
  EXPECT_EQ(lines[1].rfind("میرر ناموفق (https://127.0.0.1:9451): ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("canceled"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3].rfind("میرر ناموفق (https://127.0.0.1:9452): ", 0), 0u) << lines[3];

  // A stalled single stream keeps what it got for the next attempt to resume.
  removeFile(dest);
  // With the stalling stream as the only mirror, no later one can finish the file, so the state it
  // leaves behind can be seen.
  src.mirrors = {mirrorURL(9452)};
  ASSERT_FALSE(downloadUpdate(src, p, "/f/t", dest, ExpectedSize::exactly(size)));
  EXPECT_FALSE(fileExists(dest));
  // The 100 bytes that arrived before the stall. A missing work file counts as 0 and fails the
  // comparison.
  EXPECT_EQ(fileSize(dest + ".part").value_or(0), 100u);
}

// Each path of the fake server breaks the range protocol in one way. The download has to fail and
// must neither create the file nor damage a work file that could be resumed.
TEST_F(UpdateMirrors, HostileMirrorsFailWithoutHarm) {
  test::HttpsFake fake(ca);
  // Ranges promised by the probe, but a segment gets the whole file.
  fake.on("/seg", [](const test::FakeRequest& r) {
    test::FakeReply rep = test::FakeReply::text(200, std::string(1000, 'a'));
    // Only the probe gets an honest 206 with a total of 1000, which makes the client split the
    // file. Every segment then receives 200 and all 1000 bytes, which would be written at the
    // wrong offsets if the status were not checked.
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
    // The total is 2 to the power of 40. The answer is otherwise a correct reply to the probe, so
    // the announced size alone has to stop the download.
    rep.headers.push_back({"Content-Range", "bytes 0-0/1099511627776"});
    return rep;
  });
  // A resume that does not continue where the work file ends.
  fake.on("/shifted", [](const test::FakeRequest&) {
    test::FakeReply rep = test::FakeReply::text(206, "bbbb");
    // The total of 4 is as expected, but the work file already has two bytes and the rest has to
    // start at byte 2. Appending this body would give "aabbbb".
    rep.headers.push_back({"Content-Range", "bytes 0-3/4"});
    return rep;
  });
  const UpdateSource src = source({fake.url()});
  const std::string dest = work.file("dest");
  UpdateProgress p;
  Status seg = segmentedDownload(src, p, fake.url("/seg"), dest, ExpectedSize::exactly(1000), 6);
  ASSERT_FALSE(seg);
  EXPECT_EQ(seg.error().message(), "وضعیت 200");
  // No work file is left after segments fail, since a file with gaps cannot be resumed from its
  // length.
  EXPECT_FALSE(fileExists(dest + ".part"));

  // Even with nothing signed about the size, the limit holds.
  Status huge = segmentedDownload(src, p, fake.url("/huge"), dest, ExpectedSize{}, 6);
  ASSERT_FALSE(huge);
  EXPECT_FALSE(fileExists(dest + ".part"));

  (void)writeFileAtomic(dest + ".part", "aa");
  Status shifted = downloadProgress(src, p, fake.url("/shifted"), dest, ExpectedSize::exactly(4));
  ASSERT_FALSE(shifted);
  // The refused answer added nothing, so the two bytes are still good for another attempt.
  EXPECT_EQ(*readFile(dest + ".part"), "aa");
  EXPECT_FALSE(fileExists(dest));
}

// A mirror of one file that answers ranges as a correct server does (206 with the range asked
// for, 416 past the end, 200 without a range); spoil may then change the reply.
using Spoil = std::function<void(const test::FakeRequest&, test::FakeReply&)>;
// The handler keeps its own copy of the file and of spoil, so it does not depend on the caller's
// arguments staying alive. An empty spoil leaves the correct answer as it is.
test::FakeHandler rangedFile(std::string file, Spoil spoil = {}) {
  return [file = std::move(file), spoil](const test::FakeRequest& r) {
    const long long size = static_cast<long long>(file.size());
    test::FakeReply rep = test::FakeReply::text(200, file);
    // -1 stands for a range without an end.
    long long from = 0, to = -1;
    // A match of one number is enough: "bytes=1000-" sets from to 1000 and leaves to at -1. For a
    // file of 4000 bytes, to then becomes 3999 and the body is 3000 bytes long. An end past the
    // file is cut back in the same way.
    if (auto range = r.header("range");
        range && std::sscanf(range->c_str(), "bytes=%lld-%lld", &from, &to) >= 1) {
      if (to < 0 || to >= size) to = size - 1;
      if (from >= size) {
        rep = test::FakeReply::text(416, "");
        // A 416 names only the real size, which lets the client tell whether its work file is
        // already complete.
        rep.headers.push_back({"Content-Range", sprintf("bytes */%d", size)});
      } else {
        rep.status = 206;
        rep.body = file.substr(static_cast<std::size_t>(from),
                               static_cast<std::size_t>(to - from + 1));
        rep.headers.push_back({"Content-Range", sprintf("bytes %d-%d/%d", from, to, size)});
      }
    }
    // Runs last, so it can replace the status, body and headers of the finished answer.
    if (spoil) spoil(r, rep);
    return rep;
  };
}

// The old header is removed first, so the answer never carries two of them; an empty value leaves
// it without one.
void setContentRange(test::FakeReply& rep, const std::string& value) {
  std::erase_if(rep.headers, [](const auto& h) { return h.first == "Content-Range"; });
  if (!value.empty()) rep.headers.push_back({"Content-Range", value});
}

// The Range header of each request in the order received, with "-" for a request that had none.
std::vector<std::string> rangesAsked(const test::HttpsFake& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.received()) out.push_back(r.header("range").value_or("-"));
  return out;
}

// Each case spoils the answer to a single range and leaves the rest correct, so a failure can be
// traced to that one answer. A segment has to match its request in start, end, total and number of
// bytes.
TEST_F(UpdateMirrors, SegmentsTakeOnlyTheRangesAskedFor) {
  const std::string file = randomBytes(1000, 7);
  const auto segment = [](const test::FakeRequest& r, const char* range) {
    return r.header("range") == std::string("bytes=") + range;
  };
  struct Case {
    const char* name;
    Spoil spoil;
    bool ok;
    bool stream;  // the probe's answer leads to one plain request for the whole file
  } cases[] = {
      {"as asked", {}, true, false},
      {"the first segment's bytes for the second",
       [&](const test::FakeRequest& r, test::FakeReply& rep) {
         // The body has the right length of 166 bytes and agrees with its own header. Only
         // comparing the start of the range with the one asked for shows that it belongs
         // elsewhere.
         if (!segment(r, "166-331")) return;
         rep.body = file.substr(0, 166);
         setContentRange(rep, "bytes 0-165/1000");
       },
       false, false},
      {"no Content-Range",
       [&](const test::FakeRequest& r, test::FakeReply& rep) {
         if (segment(r, "332-497")) setContentRange(rep, "");
       },
       false, false},
      {"another total",
       [&](const test::FakeRequest& r, test::FakeReply& rep) {
         // The range and the bytes are right, but a total of 1001 instead of 1000 means the answer
         // describes another file.
         if (segment(r, "498-663")) setContentRange(rep, "bytes 498-663/1001");
       },
       false, false},
      {"a longer range than asked",
       [&](const test::FakeRequest& r, test::FakeReply& rep) {
         if (!segment(r, "664-829")) return;
         // These 200 bytes reach up to 863, while the next segment starts at 830, so taking them
         // would write into another segment's part.
         rep.body = file.substr(664, 200);
         setContentRange(rep, "bytes 664-863/1000");
       },
       false, false},
      {"last segment cut short, but ending cleanly",
       [&](const test::FakeRequest& r, test::FakeReply& rep) {
         // The header still promises 170 bytes and the body ends after 50. Without counting what
         // arrived, a gap of 120 bytes would pass as a finished segment.
         if (segment(r, "830-999")) rep.body.resize(50);
       },
       false, false},
      {"the probe answered with the whole file as a range",
       [&](const test::FakeRequest& r, test::FakeReply& rep) {
         // One byte was asked for and 1000 came. This does not count as support for ranges, but
         // neither is it a failure: the file is fetched with one plain request.
         if (!segment(r, "0-0")) return;
         rep.body = file;
         setContentRange(rep, "bytes 0-999/1000");
       },
       true, true},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the recorded requests are those of this case alone.
    test::HttpsFake fake(ca);
    fake.on("/f/t", rangedFile(file, c.spoil));
    const std::string dest = work.file("dest");
    removeFile(dest);
    UpdateProgress p;
    Status st = segmentedDownload(source({fake.url()}), p, fake.url("/f/t"), dest,
                                  ExpectedSize::exactly(1000), 6);
    const auto asked = rangesAsked(fake);
    ASSERT_FALSE(asked.empty()) << c.name;
    EXPECT_EQ(asked.front(), "bytes=0-0") << c.name;
    if (c.stream) {
      EXPECT_EQ(asked, (std::vector<std::string>{"bytes=0-0", "-"})) << c.name;
    } else {
      // A failed segment cancels the others, some perhaps before they asked.
      EXPECT_EQ(std::count(asked.begin(), asked.end(), "-"), 0) << c.name;
      // The count of seven, the probe and six segments, is certain only when nothing was canceled.
      if (c.ok) {
        EXPECT_EQ(asked.size(), 7u) << c.name;
      }
    }
    EXPECT_FALSE(fileExists(dest + ".part")) << c.name;
    if (c.ok) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().message();
      EXPECT_EQ(*readFile(dest), file) << c.name;
    } else {
      EXPECT_FALSE(st) << c.name;
      EXPECT_FALSE(fileExists(dest)) << c.name;
    }
  }
}

// The single-stream counterpart: the work file holds the first 1000 of 4000 bytes, and the answer
// has to be exactly bytes 1000 to 3999 of a file of 4000. An answer whose header is wrong is
// refused before any byte is written, so the work file keeps its 1000 bytes.
TEST_F(UpdateMirrors, ResumeTakesOnlyTheRestOfTheFile) {
  const std::string file = randomBytes(4000, 8);
  struct Case {
    const char* name;
    Spoil spoil;
    bool ok;
    std::size_t kept;  // the work file after a failure, which the next attempt resumes
  } cases[] = {
      {"as asked", {}, true, 0},
      {"the rest cut short, but ending cleanly",
       [](const test::FakeRequest&, test::FakeReply& rep) { rep.body.resize(1000); }, false, 2000},
      {"a range that ends early",
       [&](const test::FakeRequest&, test::FakeReply& rep) {
         // The bytes are the right ones, but the header says that the range ends at 1999. The
         // answer is refused as a whole, unlike the cut stream above, and nothing is appended.
         rep.body = file.substr(1000, 1000);
         setContentRange(rep, "bytes 1000-1999/4000");
       },
       false, 1000},
      {"another total",
       [](const test::FakeRequest&, test::FakeReply& rep) {
         setContentRange(rep, "bytes 1000-3999/5000");
       },
       false, 1000},
      {"no Content-Range",
       [](const test::FakeRequest&, test::FakeReply& rep) { setContentRange(rep, ""); }, false,
       1000},
      {"the rest of a shorter file",
       [&](const test::FakeRequest&, test::FakeReply& rep) {
         // The answer is consistent in itself, a file of 3000 bytes sent to its end. Only the
         // expected size of 4000 shows that it is the wrong file.
         rep.body = file.substr(1000, 2000);
         setContentRange(rep, "bytes 1000-2999/3000");
       },
       false, 1000},
      {"nothing left to send, though the work file is short",
       [](const test::FakeRequest&, test::FakeReply& rep) {
         rep = test::FakeReply::text(416, "");
         // The server claims that the file ends just where the work file does. A 416 may complete
         // a download only if the work file has the expected size, and 1000 is not 4000.
         rep.headers.push_back({"Content-Range", "bytes */1000"});
       },
       false, 1000},
  };
  for (const auto& c : cases) {
    test::HttpsFake fake(ca);
    fake.on("/f/t", rangedFile(file, c.spoil));
    const std::string dest = work.file("dest");
    removeFile(dest);
    ASSERT_TRUE(writeFileAtomic(dest + ".part", file.substr(0, 1000)));
    UpdateProgress p;
    Status st = downloadProgress(source({fake.url()}), p, fake.url("/f/t"), dest,
                                 ExpectedSize::exactly(4000));
    // Exactly one request: a refused answer does not lead to a second try from the start within
    // the same call.
    EXPECT_EQ(rangesAsked(fake), std::vector<std::string>{"bytes=1000-"}) << c.name;
    if (c.ok) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().message();
      EXPECT_EQ(*readFile(dest), file) << c.name;
      EXPECT_FALSE(fileExists(dest + ".part")) << c.name;
      continue;
    }
    EXPECT_FALSE(st) << c.name;
    EXPECT_FALSE(fileExists(dest)) << c.name;
    const auto kept = readFile(dest + ".part");
    ASSERT_TRUE(kept) << c.name;
    // Compares the content as well as the length, so bytes from a refused answer cannot hide in
    // the work file.
    EXPECT_EQ(*kept, file.substr(0, c.kept)) << c.name;
  }
}

struct Installed {
  UpdateProgressData progress;
  std::vector<std::string> log;
  // The path handed to relaunchAndExit; empty as long as that hook has not run.
  std::string relaunched;
  // The names of the other hooks in the order they were called.
  std::vector<std::string> hooks;
};

// Runs the whole update, from download through unpacking, checks and replacement to the relaunch,
// against a program file in a temporary folder. In each failing case one thing is wrong, and the
// old program has to stay as it was.
TEST_F(UpdateMirrors, PipelineChecksEverythingBeforeReplacing) {
  auto nginx = fourMirrors(false);
  const std::string fresh = elf(randomBytes(200000, 5));
  // Its case gives the true hash and size of these bytes, so only the look at the first bytes of
  // the file can refuse it.
  const std::string notElf = "MZ" + randomBytes(1000, 6);
  test::publishFile(root(1), "/f/new", fresh);
  test::publishFile(root(1), "/f/new.gz", test::gzipData(fresh));
  test::publishFile(root(1), "/f/broken.gz", "not gzip at all");
  test::publishFile(root(1), "/f/mz", notElf);
  const std::string hash = test::sha256Hex(fresh);
  const auto upper = [](std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // The hash and size describe the unpacked program, also when gzUrl is used. In the first case
  // the plain url leads nowhere, so success proves that the compressed file was taken. In the
  // wrong size case the hash is right and the size one too big, which shows that the size is
  // checked as well.
  struct Case {
    const char* name;
    std::string url, gzUrl, sha256;
    long long size;
    bool exeFolderMissing;
    // A prefix, since some messages end with details from the system or from unpacking.
    std::string error;  // empty: installed
    // Another program of the user swaps the checked file for one of its own, as big and just
    // as much an ELF program, before it is installed.
    bool swappedAfterCheck = false;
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
      {"swapped after its check", "/f/new", "", hash, (long long)fresh.size(), false,
       "تأیید صحت (SHA-256) ناموفق بود؛ بروزرسانی لغو شد", true},
  };
  for (const auto& c : cases) {
    test::TempDir app;
    test::TempDir tmp;
    // For the missing folder the path lies in "gone", which is not created, so there is no program
    // to move aside and the rename fails after all checks have passed.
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
    if (c.swappedAfterCheck) {
      // Replaces the verified file between its check and its installation. The new content is four
      // header bytes plus 200000 random ones, the same 200004 bytes as before, so neither size nor
      // ELF header gives it away. Only hashing again before the replacement does.
      plan.afterVerify = [&](const std::string& verified) {
        (void)writeFileAtomic(verified, elf(randomBytes(fresh.size() - elf("").size(), 7)), 0755);
      };
    }
    plan.stopEngine = [&] { got.hooks.push_back("stop"); };
    plan.prepareExit = [&] { got.hooks.push_back("prepare"); };
    // Stands in for starting the new program and ending this one, so the test process goes on and
    // can look at the result.
    plan.relaunchAndExit = [&](const std::string& e) { got.relaunched = e; };
    UpdateProgress progress;
    // The run has to be claimed before runUpdate is called; a fresh object grants it.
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
      // A failed update must not restart the program.
      EXPECT_TRUE(got.relaunched.empty()) << c.name;
      if (!c.exeFolderMissing) {
        EXPECT_EQ(*readFile(exe), "old program") << c.name;
      }
      // The backup belongs to a completed replacement, so none may be there after a failure.
      EXPECT_FALSE(fileExists(exe + ".old")) << c.name;
      // Two cases are left out: the 404, where no downloaded file was rejected, and the missing
      // folder, where the download passed its checks and is kept.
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
    // The replaced program stays beside the new one under the name with .old.
    EXPECT_EQ(*readFile(exe + ".old"), "old program") << c.name;
    struct stat st {};
    stat(exe.c_str(), &st);
    // The downloaded file has to be made executable, or the relaunch would fail.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
    EXPECT_EQ(got.relaunched, exe) << c.name;
    // The engine is stopped before the preparation for exit.
    EXPECT_EQ(got.hooks, (std::vector<std::string>{"stop", "prepare"})) << c.name;
    EXPECT_FALSE(fileExists(tmp.file("tarvelin-68"))) << c.name;
    EXPECT_FALSE(fileExists(tmp.file("tarvelin-68.gz"))) << c.name;
    // The full log in order: the checks come before the replacement, and the replacement before
    // the exit. The text is the same for the compressed and the plain download, and the last line
    // carries the process id of the test itself.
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

// One run of the pipeline for build 68 into a fresh program file; what it left behind.
struct PipelineRun {
  UpdateProgressData progress;
  std::vector<std::string> log;
  std::string program;  // the program file afterwards
  std::vector<std::string> leftovers;  // the temporary folder afterwards
};

// The program's folder is deleted on return, so its content is read into the result. With an empty
// tmp the pipeline chooses its own folder for the download.
PipelineRun runPipeline(const UpdateSource& src, const UpdateInfo& info, const std::string& tmp) {
  test::TempDir app;
  const std::string exe = app.file("tarvelin");
  (void)writeFileAtomic(exe, "old program", 0755);
  InstallPlan plan;
  plan.exe = exe;
  plan.tempDir = tmp;
  plan.linger = 0ms;
  plan.relaunchAndExit = [](const std::string&) {};
  UpdateProgress progress;
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(progress.begin());
  test::LogWatch mark;
  runUpdate(src, progress, info, plan);
  PipelineRun run{progress.snapshot(), mark.messages(), *readFile(exe), test::strayFiles(tmp, {})};
  return run;
}

// Hash and size are taken from the unpacked program, so file must be that program even when only
// gzUrl is set.
UpdateInfo build68(const std::string& url, const std::string& gzUrl, std::string_view file) {
  UpdateInfo info;
  info.Version = "1.1";
  info.Build = 68;
  info.URL = url;
  info.GzURL = gzUrl;
  info.SHA256 = test::sha256Hex(file);
  info.Size = static_cast<std::int64_t>(file.size());
  return info;
}

// The line that tells why the mirror failed, or "".
std::string failureOf(const std::vector<std::string>& log, const std::string& mirror) {
  const std::string prefix = "میرر ناموفق (" + mirror + "): ";
  for (const auto& line : log) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "";
}

// The checks on the content belong to the try on each mirror: a file that arrives whole but is
// wrong counts as that mirror's failure, and the next one is asked. Only when the last one fails
// too does the update end with an error.
TEST_F(UpdateMirrors, WrongFileOnAMirrorMovesOnToTheNext) {
  auto nginx = fourMirrors(false);
  const std::string fresh = elf(randomBytes(200000, 9));
  const std::string other = elf(randomBytes(200000, 10));  // same size, another program
  const std::string shaText = "تأیید صحت (SHA-256) ناموفق بود؛ بروزرسانی لغو شد";
  struct Case {
    const char* name;
    std::string url, gzUrl;
    // An empty second means that mirror 2 has no file at that path and answers 404.
    std::string first, second;  // what mirrors 1 and 2 serve at that path
    std::vector<std::string> mirrors;
    std::string firstFailure;  // why mirror 1 is left (a prefix)
    std::string error;         // empty: installed
  } cases[] = {
      {"tampered on the first", "/f/new", "", other, fresh, {mirrorURL(9451), mirrorURL(9452)},
       shaText, ""},
      {"broken gzip on the first", "", "/f/new.gz", "not gzip at all", test::gzipData(fresh),
       {mirrorURL(9451), mirrorURL(9452)}, "باز کردن فایل فشرده ناموفق: ", ""},
      {"another program's gzip on the first", "", "/f/new.gz", test::gzipData(other),
       test::gzipData(fresh), {mirrorURL(9451), mirrorURL(9452)}, shaText, ""},
      {"tampered on both", "/f/new", "", other, other, {mirrorURL(9451), mirrorURL(9452)}, shaText,
       shaText},
      // The last mirror's failure is the one reported.
      {"tampered, then nothing there", "/f/new", "", other, "", {mirrorURL(9451), mirrorURL(9452)},
       shaText, "دانلود ناموفق: وضعیت 404"},
  };
  for (const auto& c : cases) {
    // Each case fills in just one of the two addresses.
    const std::string path = c.url.empty() ? c.gzUrl : c.url;
    // The roots outlast a case, so mirror 2 would otherwise still have an earlier file when the
    // last case needs it to have none.
    removeFile(root(1) + path);
    removeFile(root(2) + path);
    test::publishFile(root(1), path, c.first);
    if (!c.second.empty()) test::publishFile(root(2), path, c.second);
    test::TempDir tmp;
    const PipelineRun run =
        runPipeline(source(c.mirrors), build68(c.url, c.gzUrl, fresh), tmp.path());
    // A mirror that did not fail gives "", which does not start with the expected text, so this
    // also proves that the failure was logged.
    EXPECT_EQ(failureOf(run.log, mirrorURL(9451)).rfind(c.firstFailure, 0), 0u)
        << c.name << ": " << testing::PrintToString(run.log);
    if (!c.error.empty()) {
      EXPECT_EQ(run.progress.error.rfind(c.error, 0), 0u) << c.name << ": " << run.progress.error;
      EXPECT_FALSE(run.progress.done) << c.name;
      // Compared inside EXPECT_TRUE so that a mismatch does not print 200 KB of binary data.
      EXPECT_TRUE(run.program == "old program") << c.name;
      EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << c.name;
      continue;
    }
    EXPECT_EQ(run.progress.error, "") << c.name;
    EXPECT_TRUE(run.progress.done) << c.name;
    EXPECT_TRUE(run.program == fresh) << c.name;
    EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(failureOf(run.log, mirrorURL(9452)), "") << c.name;
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), "دانلود از https://127.0.0.1:9452 …"),
              run.log.end())
        << c.name;
  }
}

// A mirror that stops early leaves its bytes in the work file, and the next mirror continues it.
// When those bytes were wrong, the whole file fails its check although the mirror that continued
// it has the right one: that mirror gets a whole try of its own before it counts as failed.
TEST_F(UpdateMirrors, ContinuedWorkFileOfAWrongMirrorIsNotTheLastMirrorsFault) {
  // The joined file would be 1000 bytes of other followed by 199004 bytes of fresh: 200004 bytes,
  // the right size and an ELF header, but the wrong hash. The right mirror then has to be asked
  // again from the start.
  const std::string fresh = elf(randomBytes(200000, 12));
  const std::string other = elf(randomBytes(200000, 13));  // same size, another program
  // Neither mirror offers ranges when asked for the first byte; the first sends 1000 bytes of
  // another program and stops, the second continues from where the work file ends.
  test::HttpsFake wrong(ca), right(ca);
  wrong.on("/f/new", [&](const test::FakeRequest&) {
    test::FakeReply rep = test::FakeReply::text(200, other);
    // The full length is announced but the stream ends after 1000 bytes, which leaves them in the
    // work file.
    rep.cutAfter = 1000;
    return rep;
  });
  right.on("/f/new", [&](const test::FakeRequest& r) {
    const std::string range = r.header("range").value_or("");
    // Answering the probe with 200 rules out segments, so the download goes through the single
    // stream, which continues a work file.
    if (range.empty() || range == "bytes=0-0") return test::FakeReply::text(200, fresh);
    // Skips the six characters of "bytes="; the conversion stops at the dash, so "bytes=1000-"
    // gives 1000.
    const std::size_t from = std::stoul(range.substr(6));
    test::FakeReply rep = test::FakeReply::text(206, fresh.substr(from));
    setContentRange(rep, sprintf("bytes %d-%d/%d", from, fresh.size() - 1, fresh.size()));
    return rep;
  });
  test::TempDir tmp;
  const PipelineRun run =
      runPipeline(source({wrong.url(), right.url()}), build68("/f/new", "", fresh), tmp.path());
  EXPECT_EQ(run.progress.error, "") << testing::PrintToString(run.log);
  EXPECT_TRUE(run.progress.done);
  EXPECT_TRUE(run.program == fresh);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
  EXPECT_NE(failureOf(run.log, wrong.url()), "");
  // The failed check of the joined file is not logged against this mirror, since its own full try
  // succeeds.
  EXPECT_EQ(failureOf(run.log, right.url()), "") << testing::PrintToString(run.log);
}

// The program's own folder for downloads, in the system's temporary folder: a failed run leaves
// it only when a work file in it can be resumed.
TEST_F(UpdateMirrors, FailedRunsLeaveTheirFolderOnlyForAWorkFile) {
  const std::string fresh = elf(randomBytes(200000, 14));
  struct Case {
    const char* name;
    std::string sha256;
    std::size_t cutAfter;  // 0: the whole file
    bool folderStays;
  } cases[] = {
      {"refused file", test::sha256Hex("another program"), 0, false},
      {"stream cut short", test::sha256Hex(fresh), 1000, true},
  };
  for (const auto& c : cases) {
    test::HttpsFake mirror(ca);
    mirror.on("/f/new", [&](const test::FakeRequest&) {
      test::FakeReply rep = test::FakeReply::text(200, fresh);
      if (c.cutAfter) rep.cutAfter = c.cutAfter;
      return rep;
    });
    test::TempDir system;
    // Points the system's temporary folder at an empty one, so whatever is found there afterwards
    // comes from this run.
    ASSERT_EQ(setenv("TMPDIR", system.path().c_str(), 1), 0);
    UpdateInfo info = build68("/f/new", "", fresh);
    info.SHA256 = c.sha256;
    const PipelineRun run = runPipeline(source({mirror.url()}), info, "");
    unsetenv("TMPDIR");
    EXPECT_NE(run.progress.error, "") << c.name;
    const auto left = test::strayFiles(system.path(), {});
    if (!c.folderStays) {
      EXPECT_EQ(left, std::vector<std::string>{}) << c.name;
      continue;
    }
    // Asserted before left[0] is read. The single entry is the folder the pipeline made, and the
    // work file has to be the only thing in it.
    ASSERT_EQ(left.size(), 1u) << c.name;
    EXPECT_EQ(test::strayFiles(system.file(left[0]), {}), std::vector<std::string>{"tarvelin-68.part"})
        << c.name;
  }
}

// The first mirror lies about the size and the second is honest. The signed size has to limit what
// the first can put on disk, and the update still has to succeed from the second.
TEST_F(UpdateMirrors, SignedSizeOutweighsTheMirrorsClaim) {
  auto nginx = fourMirrors(false);
  const std::string fresh = elf(randomBytes(200000, 11));
  const std::string gz = test::gzipData(fresh);
  test::publishFile(root(2), "/f/new", fresh);
  test::publishFile(root(2), "/f/new.gz", gz);
  const long long size = static_cast<long long>(fresh.size());
  struct Case {
    const char* name;
    // 64 MiB is 67108864 bytes against the real 200004. The other values miss the real size by
    // only 1000 bytes in either direction.
    long long claimed;  // the size the first mirror gives for the file
    bool ranges;
    bool compressed;  // the gzip form, whose size only the executable's bounds
  } cases[] = {
      {"ranges of 64 MiB", 64ll << 20, true, false},
      {"ranges of a shorter file", size - 1000, true, false},
      {"no ranges, a longer file", size + 1000, false, false},
      {"compressed, ranges of 64 MiB", 64ll << 20, true, true},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    // The work file's path is worked out in advance, because the server's handler looks at it
    // while the download is running.
    const std::string part =
        joinPath(tmp.path(), newExeName(68)) + (c.compressed ? ".gz.part" : ".part");
    const std::string path = c.compressed ? "/f/new.gz" : "/f/new";
    // Segment requests can be answered at the same time, so the handler's access to the largest
    // size is guarded.
    std::mutex mu;
    std::uint64_t largestPart = 0;  // the work file as the mirror's requests found it
    test::HttpsFake fake(ca);
    // Answers every range with the head of the claimed file and one byte.
    fake.on(path, [&](const test::FakeRequest& r) {
      {
        std::lock_guard lock(mu);
        // Before the first write there is no work file, which counts as 0.
        largestPart = std::max(largestPart, fileSize(part).value_or(0));
      }
      long long from = 0, to = -1;
      const auto range = r.header("range");
      // Both numbers of a range are required, so a request with an open end is answered like one
      // without a range, with the whole claimed file.
      if (!c.ranges || !range || std::sscanf(range->c_str(), "bytes=%lld-%lld", &from, &to) != 2) {
        // Four bytes fewer, because elf adds four; the body then has exactly the claimed length.
        const auto other = randomBytes(static_cast<std::size_t>(c.claimed) - 4, 12);
        return test::FakeReply::text(200, elf(other));
      }
      // One byte is the correct answer to the probe but too short for any larger segment, so the
      // mirror looks capable of ranges and then fails.
      test::FakeReply rep = test::FakeReply::text(206, "x");
      rep.headers.push_back({"Content-Range", sprintf("bytes %d-%d/%d", from, to, c.claimed)});
      return rep;
    });
    const UpdateInfo info =
        c.compressed ? build68("/f/new", path, fresh) : build68(path, "", fresh);
    const PipelineRun run = runPipeline(source({fake.url(), mirrorURL(9452)}), info, tmp.path());
    // A file laid out at the claimed size would exceed this limit. The signed size of the program
    // bounds the compressed work file as well, since the size of the gzip form itself is not
    // signed.
    EXPECT_LE(largestPart, static_cast<std::uint64_t>(size)) << c.name;
    EXPECT_NE(failureOf(run.log, fake.url()), "")
        << c.name << ": " << testing::PrintToString(run.log);
    EXPECT_EQ(run.progress.error, "") << c.name;
    // The total comes from the mirror that delivered the file, not from the first one's claim; for
    // the compressed form it is the size of the gzip file.
    EXPECT_EQ(run.progress.total, c.compressed ? static_cast<long long>(gz.size()) : size)
        << c.name;
    EXPECT_TRUE(run.program == fresh) << c.name;
  }
}

}  // namespace
}  // namespace tv
