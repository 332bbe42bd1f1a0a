/*
 * Starts a small helper program through ChildProcess and checks what it wrote to box.log and how
 * it ended. The fixture supplies the launch options, a start that reports failures, and the log's
 * text, so a test mostly picks a helper mode and compares output and exit code. Tests that kill or
 * terminate first wait for "ready" in the log, because only then has the helper reached the state
 * under test. The handle test first proves its probe with a plain CreateProcessW start, so that a
 * later "not visible" means something.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/win_text.h"
#include "engine/process.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary folder, so the box.log of one test can't satisfy another.
class WindowsProcessTest : public ::testing::Test {
 protected:
  LaunchOptions helper(const std::vector<std::string>& args) {
    LaunchOptions launch;
    launch.path = test::besideTests("tarvelin-proc-helper.exe");
    launch.args = args;
    launch.outputPath = tmp.file("box.log");
    return launch;
  }
  // Uses EXPECT because ASSERT can't return from a function that yields a value. A failed start is
  // recorded here and comes back as null, so callers must check the pointer before using it.
  std::shared_ptr<ChildProcess> start(const LaunchOptions& launch) {
    auto p = ChildProcess::start(launch);
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : nullptr;
  }
  std::string output() { return test::slurp(tmp.file("box.log")); }

  test::TempDir tmp;
};

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  bool inTempDir;
  std::string wantOutput;  // "$DIR" stands for the temporary folder
  int wantCode;
};

TEST_F(WindowsProcessTest, RunsProgramsAsAsked) {
  // The backslash arguments cover Windows quoting, where a backslash is special only before a
  // quote. "dir with blank\" has to be quoted, so its last backslash must be doubled or it would
  // escape the closing quote; "tail\" has no blank and can go as it is.
  const RunCase cases[] = {
      {"arguments arrive verbatim",
       {"args", "a b", "", "c\"d", "tail\\", "dir with blank\\", "\\\\server\\\"x\\\\\"", "ü",
        "\ttab"},
       false,
       "[a b]\n[]\n[c\"d]\n[tail\\]\n[dir with blank\\]\n[\\\\server\\\"x\\\\\"]\n[ü]\n[\ttab]\n",
       0},
      {"no window, standard error into the same file",
       {"console"},
       false,
       "window: none\nto standard error\n",
       0},
      {"working folder", {"cwd"}, true, "$DIR\n", 0},
      {"exit code", {"exit", "7"}, false, "", 7},
  };
  // The child reports its folder with backslashes, so the expected text needs them too: C:/a/b
  // becomes C:\a\b.
  const std::string dir = std::filesystem::path(tmp.path()).make_preferred().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftover text shows that a start replaces the log instead of appending to it. The temporary
    // stream closes at the end of this statement, before the child opens the file.
    std::ofstream(tmp.file("box.log")) << "output of an earlier run\n";
    LaunchOptions launch = helper(c.args);
    if (c.inTempDir) launch.workDir = tmp.path();
    auto p = start(launch);
    ASSERT_TRUE(p);
    EXPECT_GT(p->pid(), 0);
    EXPECT_EQ(p->wait(), c.wantCode);
    std::string want = c.wantOutput;
    if (const auto at = want.find("$DIR"); at != std::string::npos) want.replace(at, 4, dir);
    EXPECT_EQ(output(), want);
  }
}

// A carried program runs exactly its bytes: a file of other content at its path is replaced
// first, and while the program starts nobody can change the file.
TEST_F(WindowsProcessTest, CarriedImageReplacesWhatThePathHolds) {
  std::ifstream in(test::besideTests("tarvelin-proc-helper.exe"), std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 0u);
  const std::string path = tmp.file("sing-box.exe");
  // The first file differs in length. The second has the image's length and differs only in its
  // last byte, so comparing sizes or the beginning would not notice it.
  for (const std::string& planted : {std::string("MZ planted"), image.substr(0, image.size() - 1) + "x"}) {
    // Planted anew each round, since the previous start left the image at this path. The stream
    // must be closed before the start, as an open writer makes it fail.
    std::ofstream(path, std::ios::binary) << planted;
    LaunchOptions launch = helper({"args", "ran"});
    launch.path = path;
    launch.image = &image;
    auto p = start(launch);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(output(), "[ran]\n");
    EXPECT_EQ(test::slurp(path), image);
  }
  // A file someone holds open for writing can't be made the program's: the start fails.
  const HANDLE writer = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  LaunchOptions launch = helper({"args", "ran"});
  launch.path = path;
  launch.image = &image;
  // Calls ChildProcess::start directly, because the fixture's start() would record the expected
  // failure as a test failure. The writer handle has to stay open until this returns.
  EXPECT_FALSE(ChildProcess::start(launch).ok());
  CloseHandle(writer);
}

// A pipe whose read end is inheritable, with a marker waiting in it; the child reports whether
// it can read the marker through the read end's handle value.
class InheritablePipe {
 public:
  InheritablePipe() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    ok_ = CreatePipe(&read_, &write_, &sa, 0);
    DWORD put = 0;
    // The nine bytes go in without a terminator and fit the pipe's buffer, so the write returns
    // although nobody is reading yet.
    ok_ = ok_ && WriteFile(write_, "inherited", 9, &put, nullptr) && put == 9;
  }
  ~InheritablePipe() {
    CloseHandle(read_);
    CloseHandle(write_);
  }
  bool ok() const { return ok_; }
  // An inherited handle has the same value in the child as here, so passing the number as hex text
  // is enough for the child to try it.
  std::string readEnd() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", reinterpret_cast<unsigned long long>(read_));
    return buf;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  bool ok_ = false;
};

// What a child started the plain way (every inheritable handle passed on) reports: proves that
// the probe sees a leaked handle.
std::string probeWithInheritAll(const std::string& handle) {
  // Kept in a modifiable string because CreateProcessW may write to its command line buffer.
  std::wstring cmd = widen("\"" + test::besideTests("tarvelin-proc-helper.exe") + "\" probe-handle " + handle);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return "pipe failed";
  // The child needs only the write end; the read end stays with this process.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    CloseHandle(rd);
    CloseHandle(wr);
    return "start failed";
  }
  // The parent's copy of the write end must go before reading: while it is open, the loop below
  // would never see the end of the pipe.
  CloseHandle(wr);
  std::string out;
  char buf[256];
  DWORD got = 0;
  while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(rd);
  return out;
}

TEST_F(WindowsProcessTest, ChildInheritsOnlyItsStandardHandles) {
  InheritablePipe pipe;
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(probeWithInheritAll(pipe.readEnd()), "handle: visible\n")
      << "the probe must see a handle that is passed on";

  auto p = start(helper({"probe-handle", pipe.readEnd()}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(output(), "handle: not visible\n");
}

TEST_F(WindowsProcessTest, StartFailuresAreErrors) {
  const std::string plain = tmp.file("not-a-program.exe");
  std::ofstream(plain) << "echo hi\n";
  // Three different failures: a missing file, a file that is no executable, and a folder. The
  // message must name the path in each case.
  for (const std::string& path : {tmp.file("missing/sing-box.exe"), plain, tmp.path()}) {
    SCOPED_TRACE(path);
    LaunchOptions launch;
    launch.path = path;
    auto p = ChildProcess::start(launch);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message().find(path), std::string::npos) << p.error().message();
  }
}

TEST_F(WindowsProcessTest, OutputGoesNowhereWhenTheFileCantBeOpened) {
  LaunchOptions launch = helper({"console"});
  launch.outputPath = tmp.file("no-such-folder/box.log");
  auto p = start(launch);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(launch.outputPath));
}

TEST_F(WindowsProcessTest, KillEndsTheProcessAndIsHarmlessAfterwards) {
  auto p = start(helper({"on-break", "ignore"}));
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::eventuallyTrue([&] { return output() == "ready\n"; }, 10s)) << output();
  EXPECT_FALSE(p->exited());
  EXPECT_FALSE(p->waitFor(100ms));

  // Bounded, so that a kill that fails ends the test instead of holding it in the future's end.
  auto watcher = std::async(std::launch::async, [p] { return p->waitFor(10s) ? p->wait() : -1; });
  p->kill();
  EXPECT_TRUE(p->waitFor(5s));
  ASSERT_EQ(watcher.wait_for(5s), std::future_status::ready);
  // 1 is the exit code a killed process reports; -1 would mean that the watcher's own wait ran
  // out.
  EXPECT_EQ(watcher.get(), 1);
  p->kill();
  EXPECT_EQ(p->wait(), 1);

  auto ended = start(helper({"exit", "5"}));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->wait(), 5);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ended->terminate(700ms));
  // Well below the grace it would have waited, with room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 350ms);
  // Killing after the end must not replace the exit code: it stays 5.
  ended->kill();
  EXPECT_EQ(ended->wait(), 5);
}

// A wait that runs out never ends before its limit: the system's wait may end a tick early.
TEST_F(WindowsProcessTest, WaitForNeverEndsEarly) {
  auto p = start(helper({"on-break", "ignore"}));
  ASSERT_TRUE(p);
  // The limits lie below, near and above the usual system tick of about 15.6 ms, and repeating
  // them starts the wait at different points within a tick.
  for (const auto limit : {1ms, 3ms, 16ms, 40ms}) {
    for (int i = 0; i < 20; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_FALSE(p->waitFor(limit));
      ASSERT_GE(std::chrono::steady_clock::now() - t0, limit) << limit.count() << " ms, try " << i;
    }
  }
  p->kill();
  EXPECT_TRUE(p->waitFor(5s));
}

TEST_F(WindowsProcessTest, TerminateAsksWithCtrlBreakThenKills) {
  const auto grace = 1500ms;
  struct Case {
    const char* name;
    const char* onBreak;
    std::string wantOutput;
    int wantCode;
    bool waitsOutTheGrace;
  } cases[] = {
      {"ends when asked", "end", "ready\nbreak received\n", 0, false},
      {"ignores the request and is killed after the grace", "ignore", "ready\nbreak ignored\n", 1,
       true},
  };
  // Checked at run time, because without a delivered event even the helper that ends when asked
  // would be killed after the grace.
  if (!test::consoleBreakReachesAChild()) {
    GTEST_SKIP() << "this system delivers no console control event to a child's console (Wine 8 "
                    "fails GenerateConsoleCtrlEvent on a console joined with AttachConsole)";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = start(helper({"on-break", c.onBreak}));
    ASSERT_TRUE(p);
    // Asking before the helper is ready could end it before its break handling is in place.
    ASSERT_TRUE(test::eventuallyTrue([&] { return output() == "ready\n"; }, 10s)) << output();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(p->terminate(grace));
    const auto took = std::chrono::steady_clock::now() - t0;
    const int code = p->wait();
    EXPECT_EQ(code, c.wantCode);
    // "break ignored" in the second case shows that the request did arrive before the kill, not
    // just that the process died.
    EXPECT_EQ(output(), c.wantOutput);
    if (c.waitsOutTheGrace) {
      EXPECT_GE(took, grace);
    } else {
      EXPECT_LT(took, grace);
    }
  }
}

}  // namespace
}  // namespace tv
