// The update's pieces that need no mirror: descriptors, signatures, paths, segment bounds, the
// progress record and decompression.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "base/base64.h"
#include "base/fs.h"
#include "base/settings.h"
#include "support/test_util.h"
#include "support/update_fixture.h"
#include "update/check.h"
#include "update/download.h"
#include "update/install.h"
#include "update/signature.h"

namespace tv {
namespace {

// Runs the update code's functions on fixed inputs, mostly as tables whose rows pair an input with
// the expected outcome and a name to print on failure. The descriptor tests feed JSON text through
// parseDescriptor, then hand the result to offersUpdate or write it out again with toJson.
// Signatures, URL paths, segment ranges and gunzip are each checked on their own. The progress
// tests take an UpdateProgress through begin and setUpdErr, the second with eight threads
// competing to start. This constant is a well-formed SHA-256 text, 64 hex digits, that the
// descriptor tests share.
const std::string kHash = std::string(64, 'a');

// A rejected row such as "size 0" spoils one field and keeps the others well formed, so a failure
// points at one rule. The three package keys belong together: leaving all of them out is fine, but
// once debUrl is there, a missing or bad hash or size rejects the whole descriptor, executable
// included. The row beyond 64 bits uses 2^64 - 1, which fits an unsigned integer but not a signed
// one.
TEST(UpdateDescriptor, ValidityTable) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"complete", R"({"build":68,"version":"1.1","url":"/a","sha256":")" + kHash + R"(","size":5})", true},
      {"upper-case hash", R"({"build":68,"sha256":")" + std::string(64, 'F') + R"(","size":5})", true},
      {"unknown keys ignored", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"x":[1]})", true},
      {"build 0", R"({"build":0,"sha256":")" + kHash + R"(","size":5})", false},
      {"build missing", R"({"sha256":")" + kHash + R"(","size":5})", false},
      {"build negative", R"({"build":-3,"sha256":")" + kHash + R"(","size":5})", false},
      {"build as text", R"({"build":"68","sha256":")" + kHash + R"(","size":5})", false},
      {"build fractional", R"({"build":68.5,"sha256":")" + kHash + R"(","size":5})", false},
      {"build beyond 64 bits", R"({"build":18446744073709551615,"sha256":")" + kHash + R"(","size":5})", false},
      {"sha256 empty", R"({"build":68,"sha256":"","size":5})", false},
      {"sha256 missing", R"({"build":68,"size":5})", false},
      {"sha256 63 digits", R"({"build":68,"sha256":")" + kHash.substr(1) + R"(","size":5})", false},
      {"sha256 not hex", R"({"build":68,"sha256":")" + std::string(64, 'g') + R"(","size":5})", false},
      {"size 0", R"({"build":68,"sha256":")" + kHash + R"(","size":0})", false},
      {"size missing", R"({"build":68,"sha256":")" + kHash + R"("})", false},
      {"size negative", R"({"build":68,"sha256":")" + kHash + R"(","size":-1})", false},
      {"url not text", R"({"build":68,"url":5,"sha256":")" + kHash + R"(","size":5})", false},
      {"notes not a list", R"({"build":68,"notes":"x","sha256":")" + kHash + R"(","size":5})", false},
      {"notes with a number", R"({"build":68,"notes":["a",1],"sha256":")" + kHash + R"(","size":5})", false},
      {"with its package", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"debUrl":"/t.deb","debSha256":")" + kHash + R"(","debSize":9})", true},
      {"package without a hash", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"debUrl":"/t.deb","debSize":9})", false},
      {"package hash not hex", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"debUrl":"/t.deb","debSha256":")" + std::string(64, 'g') + R"(","debSize":9})", false},
      {"package without a size", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"debUrl":"/t.deb","debSha256":")" + kHash + R"("})", false},
      {"package size 0", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"debUrl":"/t.deb","debSha256":")" + kHash + R"(","debSize":0})", false},
      {"package size as text", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"debUrl":"/t.deb","debSha256":")" + kHash + R"(","debSize":"9"})", false},
      {"package url not text", R"({"build":68,"sha256":")" + kHash + R"(","size":5,"debUrl":1,"debSha256":")" + kHash + R"(","debSize":9})", false},
      {"array", "[1,2]", false},
      {"broken JSON", R"({"build":68,)", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDescriptor(c.text).has_value(), c.valid) << c.name;
  }
}

// offersUpdate gets no build number, so the rows lean on the program's own: 68 has to count as
// newer and 67 as not newer. A packaged program needs the package in the descriptor, a program in
// a folder needs the executable's url. The fourth row therefore drops url but keeps sha256 and
// size, without which parsing would already fail.
TEST(UpdateDescriptor, OfferDependsOnWhatTheProgramCanInstall) {
  // Neither fragment has braces, so a row can join them with commas into one object.
  const std::string exe = R"("url":"/t","sha256":")" + kHash + R"(","size":5)";
  const std::string deb = R"("debUrl":"/t.deb","debSha256":")" + kHash + R"(","debSize":9)";
  struct Case {
    const char* name;
    std::string text;
    bool packaged;
    bool offered;
  } cases[] = {
      {"executable to a program in a folder", "{\"build\":68," + exe + "}", false, true},
      {"executable only to the packaged program", "{\"build\":68," + exe + "}", true, false},
      {"package to the packaged program", "{\"build\":68," + exe + "," + deb + "}", true, true},
      {"package only to a program in a folder",
       R"({"build":68,"sha256":")" + kHash + R"(","size":5,)" + deb + "}", false, false},
      {"package of the running build", "{\"build\":67," + exe + "," + deb + "}", true, false},
  };
  for (const auto& c : cases) {
    auto d = parseDescriptor(c.text);
    // The next line dereferences d, so a text that does not parse has to end the test here.
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(offersUpdate(*d, c.packaged), c.offered) << c.name;
  }
}

// The input lists its keys in nearly the reverse of the expected order, so an answer that merely
// echoed the input's order would fail.
TEST(UpdateDescriptor, AnswerKeepsItsKeyOrder) {
  auto d = parseDescriptor(R"({"notes":["a","b"],"size":7,"sha256":")" + kHash +
                           R"(","gzUrl":"g","url":"u","version":"1.1","build":68})");
  ASSERT_TRUE(d);
  // The parsed text holds neither of these two; they are set on the result before it is written.
  d->Current = "1.0.0";
  d->Available = true;
  EXPECT_EQ(orderedJsonText(d->toJson()),
            R"({"available":true,"version":"1.1","build":68,"url":"u","gzUrl":"g","sha256":")" +
                kHash + R"(","size":7,"notes":["a","b"],"current":"1.0.0"})");
  // Without a descriptor the answer still has all its keys, and notes is null rather than an empty
  // list.
  UpdateInfo empty;
  empty.Current = "1.0.0";
  EXPECT_EQ(orderedJsonText(empty.toJson()),
            R"({"available":false,"version":"","build":0,"url":"","gzUrl":"","sha256":"","size":0,"notes":null,"current":"1.0.0"})");
}

TEST(UpdateSignature, Table) {
  const std::string key = test::devSigningKeyPem();
  const std::string text = R"({"build":68})";
  const std::string sig = test::signWith(key, text);
  // The accepted rows hold only while this configured key is the public half of the development
  // key that signed the text.
  const std::string pub = buildSettings().updatePublicKey;
  std::string flipped = sig;
  // Byte 10 lies in the first half of the 64-byte signature. The length stays right, so the row
  // cannot be rejected for its size.
  flipped[10] ^= 1;
  struct Case {
    const char* name;
    // Raw signatures can contain zero bytes, where a plain char pointer would end the text early.
    std::string message, sig, key;
    bool ok;
  } cases[] = {
      {"raw", text, sig, pub, true},
      {"base64", text, base64Encode(sig), pub, true},
      {"base64 with a line break", text, base64Encode(sig) + "\n", pub, true},
      {"message changed", text + " ", sig, pub, false},
      {"signature changed", text, flipped, pub, false},
      {"another key's signature", text, test::signWith(test::otherSigningKeyPem(), text), pub, false},
      {"signature cut short", text, sig.substr(0, 63), pub, false},
      {"signature too long", text, sig + "x", pub, false},
      {"empty signature", text, "", pub, false},
      {"garbage text", text, std::string(5000, 'A'), pub, false},
      {"no key configured", text, sig, "", false},
      {"key of wrong length", text, sig, base64Encode(std::string(31, 'k')), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifyDescriptorSignature(c.message, c.sig, c.key), c.ok) << c.name;
  }
}

// The result starts with one slash, loses the query and fragment, and keeps percent escapes as
// written. An address with a host but no path is treated like relative text, which gives the odd
// last row.
TEST(UpdateDownload, UrlPathTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://cdn.example/files/tarvelin-68.gz", "/files/tarvelin-68.gz"},
      {"https://cdn.example/files/t.gz?token=1#x", "/files/t.gz"},
      {"https://cdn.example/a%20b", "/a%20b"},
      {"https://cdn.example/a%3Fb", "/a%3Fb"},  // an escaped "?" stays part of the path
      {"/files/t", "/files/t"},
      {"files/t", "/files/t"},  // never glued onto the mirror's host
      {"https://cdn.example", "/https://cdn.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlPath(c.in), c.out) << c.in;
}

TEST(UpdateDownload, SegmentBoundsOfAThousandBytes) {
  using B = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Both ends of a pair are inclusive. 1000 / 6 rounds down to 166, so five segments have 166
  // bytes and the last takes the remaining 170, from 830 to 999.
  EXPECT_EQ(segmentBounds(1000, 6),
            (B{{0, 165}, {166, 331}, {332, 497}, {498, 663}, {664, 829}, {830, 999}}));
  EXPECT_EQ(segmentBounds(6, 6), (B{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
}

TEST(UpdateProgress, RecordThroughARun) {
  UpdateProgress p;
  EXPECT_EQ(jsonText(p.updateState()),
            R"({"active":false,"done":false,"error":"","got":0,"percent":0,"phase":"","speed":0,"total":0})");
  ASSERT_TRUE(p.begin());
  // A second begin is refused while the first run is active.
  EXPECT_FALSE(p.begin());
  p.update([](UpdateProgressData& d) {
    d.got = 40;
    d.total = 100;
    d.percent = 40;
    d.speed = 9;
  });
  p.setPhase("verify");
  // Setting the error also ends the run: active turns false, which lets the later begin succeed.
  p.setUpdErr("x");
  // A failed run keeps its numbers and its error until the next run starts.
  EXPECT_EQ(jsonText(p.updateState()),
            R"({"active":false,"done":false,"error":"x","got":40,"percent":40,"phase":"verify","speed":9,"total":100})");
  ASSERT_TRUE(p.begin());
  EXPECT_EQ(jsonText(p.updateState()),
            R"({"active":true,"done":false,"error":"","got":0,"percent":0,"phase":"download","speed":0,"total":0})");
}

// The pipeline blocks until all eight callers have returned. If it could finish early, a later
// caller could rightly start a second run and the count of one would be down to luck. Joining the
// callers first also requires startUpdate to run the pipeline on another thread, or the test would
// hang.
TEST(UpdateProgress, ConcurrentStartsRunOnePipeline) {
  UpdateProgress p;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> runs{0};
  std::atomic<int> started{0};
  const auto pipeline = [&](UpdateInfo) {
    runs++;
    std::unique_lock lock(mu);
    // The predicate covers a release that was set before this wait began, when the notification
    // has already passed.
    cv.wait(lock, [&] { return release; });
    // Clears active, which the polling loop below waits for.
    p.setUpdErr("stop");
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (startUpdate(p, UpdateInfo{}, pipeline)) started++;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(started.load(), 1);
  {
    // Changing the flag under the mutex keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  while (p.snapshot().active) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(runs.load(), 1);
}

// The limit counts decompressed bytes over all members: 300000 passes at exactly 300000 and fails
// at 299999, and "ab" plus "cd" needs 4. A gzip file ends in a 4-byte checksum and a 4-byte
// length, so the damaged row overwrites the checksum and keeps the length.
TEST(UpdateInstall, GunzipTable) {
  test::TempDir d;
  const std::string data(300000, 'q');
  const std::string gz = test::gzipData(data);
  struct Case {
    const char* name;
    std::string file;
    std::int64_t limit;
    bool ok;
  } cases[] = {
      {"one member", gz, 300000, true},
      {"two members read as one stream", test::gzipData("ab") + test::gzipData("cd"), 4, true},
      {"cut short", gz.substr(0, gz.size() / 2), 300000, false},
      {"checksum damaged", gz.substr(0, gz.size() - 8) + "XXXX" + gz.substr(gz.size() - 4), 300000, false},
      {"more than the update's size", gz, 299999, false},
      {"not gzip", "plain text", 100, false},
  };
  for (const auto& c : cases) {
    (void)writeFileAtomic(d.file("in.gz"), c.file);
    Status st = gunzip(d.file("in.gz"), d.file("out"), c.limit);
    EXPECT_EQ(st.ok(), c.ok) << c.name << ": " << (st ? "" : st.error().message());
  }
  (void)writeFileAtomic(d.file("in.gz"), test::gzipData("ab") + test::gzipData("cd"));
  ASSERT_TRUE(gunzip(d.file("in.gz"), d.file("out"), 4));
  // Reads the output back, since the table compares success but not content.
  EXPECT_EQ(*readFile(d.file("out")), "abcd");
}

}  // namespace
}  // namespace tv
