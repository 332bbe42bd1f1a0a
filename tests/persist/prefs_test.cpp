/*
 * Exercises the preferences through a real JSON file in a temporary folder: what loading accepts,
 * what each setter writes back, and when the launch-at-boot callback runs. The setters save at
 * once, so the tests compare the whole file text right after a call. The callback is replaced by a
 * recorder, which keeps the system's own startup settings out of it.
 */
#include "persist/prefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/fs.h"
#include "support/test_util.h"

namespace tv {
namespace {

// The order of the members matters: path is built from dir, and the callback given to prefs writes
// to bootCalls, so both must be constructed before prefs and outlive it.
struct PrefsFixture : ::testing::Test {
  test::TempDir dir;
  std::string path = dir.file("Tarvelin/prefs.json");
  std::vector<bool> bootCalls;
  Prefs prefs{path, [this](bool on) { bootCalls.push_back(on); }};

  void writePrefs(const std::string& text) {
    ASSERT_TRUE(makeDirs(parentDir(path)));
    ASSERT_TRUE(writeFileAtomic(path, text).ok());
  }
  std::string fileText() { return readFile(path).ok() ? *readFile(path) : "<missing>"; }
};

// With no file the defaults hold: bypass on, the rest off or empty. A null member keeps its
// default and an unknown one is skipped, but one member of the wrong type discards the whole file:
// {"lastServer":5,"bypass":false} still gives bypass true.
TEST_F(PrefsFixture, LoadCases) {
  struct Case {
    const char* file;  // nullptr: no file
    bool bypass, autoConnect, launchOnBoot;
    const char* last;
  } cases[] = {
      {nullptr, true, false, false, ""},
      {R"({"bypass":false})", false, false, false, ""},
      {R"({"bypass":null,"autoConnect":true,"lastServer":"wg-2"})", true, true, false, "wg-2"},
      {R"({"bypass":false,"autoConnect":"yes"})", true, false, false, ""},  // wrong type: ignored
      {R"({"lastServer":5,"bypass":false})", true, false, false, ""},
      {R"({"bypass":false)", true, false, false, ""},  // not JSON
      {R"([true])", true, false, false, ""},
      {R"({"bypass":false,"unknown":{"x":1},"launchOnBoot":true})", false, false, true, ""},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    const std::string p = d.file("prefs.json");
    if (c.file) {
      ASSERT_TRUE(writeFileAtomic(p, c.file).ok());
    }
    std::vector<bool> calls;
    Prefs pr(p, [&](bool on) { calls.push_back(on); });
    pr.loadPrefs();
    const std::string what = c.file ? c.file : "(none)";
    EXPECT_EQ(pr.getBypass(), c.bypass) << what;
    EXPECT_EQ(pr.getAutoConnect(), c.autoConnect) << what;
    EXPECT_EQ(pr.getLaunchOnBoot(), c.launchOnBoot) << what;
    EXPECT_EQ(pr.getLastServer(), c.last) << what;
    // The launch-at-boot entry is rewritten at start only while the preference is on.
    EXPECT_EQ(calls, c.launchOnBoot ? std::vector<bool>{true} : std::vector<bool>{}) << what;
    // Loading never writes the file.
    if (!c.file) {
      EXPECT_FALSE(fileExists(p));
    }
  }
}

TEST_F(PrefsFixture, SaveWritesAllFourMembersCompactInOrder) {
  writePrefs(R"({"bypass":false})");
  prefs.loadPrefs();
  // Changing one preference must carry the loaded bypass of false into the new file, not reset it
  // to the default.
  prefs.setAutoConnect(true);
  EXPECT_EQ(fileText(), R"({"bypass":false,"autoConnect":true,"launchOnBoot":false,"lastServer":""})");
  prefs.setLastServer("v2ray-1");
  EXPECT_EQ(fileText(),
            R"({"bypass":false,"autoConnect":true,"launchOnBoot":false,"lastServer":"v2ray-1"})");
}

TEST_F(PrefsFixture, CreatesTheFolderOnFirstSave) {
  ASSERT_FALSE(fileExists(parentDir(path)));
  // True is already the default, so the file appears because the setter was called, not because a
  // value changed.
  prefs.setBypass(true);
  EXPECT_EQ(fileText(), R"({"bypass":true,"autoConnect":false,"launchOnBoot":false,"lastServer":""})");
}

TEST_F(PrefsFixture, EqualLastServerDoesNotRewriteButEqualBypassDoes) {
  prefs.setLastServer("wg-0");
  // Foreign text put behind the object's back reveals whether a setter writes: it survives the
  // equal lastServer and is replaced by the equal bypass, which saves the values held in memory.
  writePrefs("sentinel");
  prefs.setLastServer("wg-0");
  EXPECT_EQ(fileText(), "sentinel");
  prefs.setBypass(prefs.getBypass());
  EXPECT_EQ(fileText(), R"({"bypass":true,"autoConnect":false,"launchOnBoot":false,"lastServer":"wg-0"})");
}

TEST_F(PrefsFixture, LaunchOnBootAppliesBeforeSaving) {
  prefs.setLaunchOnBoot(true);
  prefs.setLaunchOnBoot(false);
  EXPECT_EQ(bootCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(fileText(), R"({"bypass":true,"autoConnect":false,"launchOnBoot":false,"lastServer":""})");
}

TEST_F(PrefsFixture, ConcurrentSettersLeaveOneCompleteSnapshot) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The names differ across all threads and rounds, since i stays below 100: thread 3 in
        // round 7 sets "v2ray-307".
        prefs.setLastServer(tv::sprintf("v2ray-%d", t * 100 + i));
        prefs.setBypass(i % 2 == 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  // No callback is needed here, as launchOnBoot was never turned on and loading calls it only
  // then.
  Prefs reread(path, nullptr);
  reread.loadPrefs();
  // Which thread finishes last is not fixed, so the file is compared with the values in memory:
  // the last save must hold the final state of both.
  EXPECT_EQ(reread.getLastServer(), prefs.getLastServer());
  EXPECT_EQ(reread.getBypass(), prefs.getBypass());
  // No temporary file is left beside it.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(parentDir(path))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace tv
