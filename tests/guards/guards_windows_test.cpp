#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "engine/process.h"
#include "guards/guards.h"
#include "guards/proc_tree.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::shared_ptr<ChildProcess> startHelper(const std::vector<std::string>& args,
                                          const std::string& output = "") {
  LaunchOptions launch;
  launch.path = test::besideTests("tarvelin-proc-helper.exe");
  launch.args = args;
  launch.outputPath = output;
  auto p = ChildProcess::start(launch);
  EXPECT_TRUE(p) << p.error().message();
  return p ? *p : nullptr;
}

// The id a "tree" helper printed for its child, once it has.
DWORD childIdIn(const std::string& file) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::ifstream in(file);
    std::string word;
    unsigned long pid = 0;
    if (in >> word >> pid && word == "child") return pid;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// True when the process has ended within the limit (or is gone already).
bool endsWithin(DWORD pid, std::chrono::milliseconds limit) {
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

TEST(WindowsProcTree, KillsEveryDescendantAndNothingElse) {
  test::TempDir tmp;
  // root -> child -> grandchild, and beside the root a bystander that is not below it.
  auto root = startHelper({"tree", "2", tmp.file("level")}, tmp.file("root.log"));
  auto bystander = startHelper({"on-break", "ignore"});
  ASSERT_TRUE(root && bystander);
  const DWORD child = childIdIn(tmp.file("root.log"));
  const DWORD grandchild = childIdIn(tmp.file("level1"));
  ASSERT_NE(child, 0u);
  ASSERT_NE(grandchild, 0u);

  killDescendants(static_cast<std::uint32_t>(root->pid()));
  EXPECT_TRUE(endsWithin(child, 5s));
  EXPECT_TRUE(endsWithin(grandchild, 5s));
  EXPECT_FALSE(root->waitFor(300ms)) << "the root itself was ended";
  EXPECT_FALSE(bystander->exited());

  // This process's own tree: the root and the bystander are its children.
  killChildProcesses();
  EXPECT_TRUE(root->waitFor(5s));
  EXPECT_TRUE(bystander->waitFor(5s));
  EXPECT_EQ(root->wait(), 1);
}

TEST(WindowsGuards, WaitForProcessExitWaitsForTheEndOrTheLimit) {
  auto p = startHelper({"on-break", "ignore"});
  ASSERT_TRUE(p);
  const auto pid = static_cast<std::uint32_t>(p->pid());

  auto t0 = Clock::now();
  waitForProcessExit(pid, 300ms);
  EXPECT_GE(Clock::now() - t0, 300ms);

  // The time counts from before the killer starts: it may sleep and kill before this thread runs
  // on, and the wait must still have lasted its 200 ms.
  t0 = Clock::now();
  std::thread killer([p] {
    std::this_thread::sleep_for(200ms);
    p->kill();
  });
  waitForProcessExit(pid, 10s);
  const auto took = Clock::now() - t0;
  killer.join();
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 5s);

  // Ended, and nothing holds it any more: it can't be opened, so the wait is over at once.
  p.reset();
  t0 = Clock::now();
  waitForProcessExit(pid, 10s);
  EXPECT_LT(Clock::now() - t0, 1s);
}

TEST(WindowsGuards, DeclaresPerMonitorDpiAwareness) {
  setDPIAware();
  using GetContextFn = HANDLE(WINAPI*)();
  using AwarenessFn = int(WINAPI*)(HANDLE);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto getContext = reinterpret_cast<GetContextFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto awareness = reinterpret_cast<AwarenessFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  ASSERT_TRUE(getContext && awareness);
  EXPECT_EQ(awareness(getContext()), 2) << "not per-monitor aware";
}

}  // namespace
}  // namespace tv
