#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/win_text.h"
#include "engine/process.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The relaunch after an update, of a program in a folder whose name has blanks and Persian
// letters. The test helper stands in for the program: "relaunch script|direct" starts itself
// again as the update does, and the copy started again writes its arguments to `record`.
class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = fs::path(widen(tmp.path())) / L"نسخه تازه";
    fs::create_directories(dir);
    exe = (dir / L"Tarvelin copy.exe").make_preferred();
    fs::copy_file(fs::path(widen(test::besideTests("tarvelin-proc-helper.exe"))), exe);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARVELIN_HELPER_RECORD", widen(record).c_str()));
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TARVELIN_HELPER_RECORD", nullptr);
    // The copy started again may still be ending, and a running program can't be deleted.
    test::eventuallyTrue([&] {
      std::error_code ec;
      return fs::remove(exe, ec) || !fs::exists(exe);
    }, 10s);
  }

  // Runs the old program, which relaunches and ends; returns its process id.
  std::string relaunchAs(const std::string& how) {
    LaunchOptions launch;
    launch.path = narrow(exe.wstring());
    launch.args = {"relaunch", how};
    launch.outputPath = tmp.file("box.log");
    auto old = ChildProcess::start(launch);
    EXPECT_TRUE(old) << old.error().message();
    if (!old) return "";
    EXPECT_EQ((*old)->wait(), 0);
    const std::string pid = std::to_string((*old)->pid());
    EXPECT_EQ(test::slurp(tmp.file("box.log")), pid + "\n");
    return pid;
  }
  // What the copy started again wrote, once it can be read: the copy renames it into place, and
  // until the rename's handle (with delete access) is closed an open that does not share delete
  // access is refused.
  std::string startedRecord() {
    std::string text = "<not started>";
    test::eventuallyTrue([&] {
      auto r = readFile(record);
      if (r) text = *r;
      return r.ok();
    }, 30s);
    return text;
  }

  test::TempDir tmp;
  fs::path exe;
  const std::string record = tmp.file("started.txt");
};

TEST_F(Relaunch, DirectStartsTheProgramBare) {
  relaunchAs("direct");
  EXPECT_EQ(startedRecord(), "started\n");
}

// The elevated program hands over without a script: nothing in the user's temporary folder,
// which every program of the user can write, is run.
TEST_F(Relaunch, StartsTheProgramWithTheHandOverAndNoScript) {
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const fs::path script = fs::path(temp) / L"tarvelin-relaunch.cmd";
  std::error_code ec;
  fs::remove(script, ec);
  const std::string pid = relaunchAs("script");
  EXPECT_EQ(startedRecord(), "started\n--updated\n" + pid + "\n");
  EXPECT_FALSE(fs::exists(script));
}

}  // namespace
}  // namespace tv
