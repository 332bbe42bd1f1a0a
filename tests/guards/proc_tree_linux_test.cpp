// Ending real process trees: every descendant gone, nothing else touched, no zombie left.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "guards/proc_tree.h"

extern char** environ;

namespace tv {
namespace {

using Clock = std::chrono::steady_clock;

struct Proc {
  pid_t pid;
  pid_t ppid;
  char state;
  unsigned long long start;
};

std::optional<Proc> readProc(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  Proc p{pid, 0, '?', 0};
  rest >> p.state >> p.ppid;
  std::string skip;
  for (int field = 5; field < 22; ++field) rest >> skip;
  rest >> p.start;
  if (!rest) return std::nullopt;
  return p;
}

std::vector<Proc> allProcs() {
  std::vector<Proc> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = readProc(std::stoi(name))) out.push_back(*p);
  }
  return out;
}

// Everything below root, found by following parent ids (depth first, order irrelevant).
std::vector<Proc> treeBelow(pid_t root) {
  const auto procs = allProcs();
  std::vector<Proc> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    for (const auto& p : procs) {
      if (p.ppid == parent) {
        out.push_back(p);
        todo.push_back(p.pid);
      }
    }
  }
  return out;
}

bool gone(const Proc& p) {
  const auto now = readProc(p.pid);
  return !now || now->start != p.start;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

pid_t spawnShell(const std::string& script) { return spawn({"/bin/sh", "-c", script}); }

// Waits until root has the given number of descendants, all running.
std::vector<Proc> waitForTree(pid_t root, std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::vector<Proc> tree;
  while (Clock::now() < deadline) {
    tree = treeBelow(root);
    if (tree.size() == count) return tree;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return tree;
}

// Reaps p when it is (or becomes) a child of this process; otherwise waits until its own parent
// has reaped it. False when it is still there after the deadline.
bool reapOrWaitGone(const Proc& p, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) return true;
    if (r < 0 && gone(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// After a failed check: ends and reaps whatever is still below this process, so a broken
// kill doesn't leave sleepers behind for minutes.
void cleanUpOwnTree() {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (auto tree = treeBelow(getpid()); !tree.empty() && Clock::now() < deadline;
       tree = treeBelow(getpid())) {
    for (const auto& p : tree) {
      const int fd = static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0));
      if (fd < 0) continue;
      if (!gone(p)) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      close(fd);
      waitpid(p.pid, nullptr, WNOHANG);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Orphans of the trees come to this process instead of init, so the test can reap them all.
class ProcTreeKill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    cleanUpOwnTree();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
};

TEST_F(ProcTreeKill, EndsEveryDescendantAndNothingElse) {
  struct Case {
    std::string name;
    std::string script;
    std::size_t descendants;
  } cases[] = {
      {"flat", "sleep 100 & sleep 100 & wait", 2},
      {"three levels",
       "sh -c 'sleep 100 & sleep 100 & wait' & sh -c 'sh -c \"sleep 100 & wait\" & wait' & "
       "sleep 100 & wait",
       7},
      {"no children", "exec sleep 0.3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t bystander = spawn({"/bin/sleep", "100"});
    const pid_t root = spawnShell(c.script);
    ASSERT_GT(bystander, 0);
    ASSERT_GT(root, 0);
    const auto tree = waitForTree(root, c.descendants);
    ASSERT_EQ(tree.size(), c.descendants);

    killDescendants(static_cast<std::uint32_t>(root));

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (const auto& p : tree) EXPECT_TRUE(reapOrWaitGone(p, deadline)) << "pid " << p.pid;
    // The root itself was not signalled: its shell ends by itself once its children are gone.
    int status = 0;
    ASSERT_EQ(waitpid(root, &status, 0), root);
    EXPECT_TRUE(WIFEXITED(status)) << "root ended by signal " << WTERMSIG(status);

    const auto other = readProc(bystander);
    ASSERT_TRUE(other);
    EXPECT_NE(other->state, 'Z');
    kill(bystander, SIGKILL);
    ASSERT_EQ(waitpid(bystander, &status, 0), bystander);

    for (const auto& p : allProcs()) {
      EXPECT_NE(p.ppid, getpid()) << "left over: pid " << p.pid << " state " << p.state;
    }
  }
}

// Runs in a process of its own (re-executed by the death test), so "this process's children"
// means only the tree made here. Exits 0 when every descendant ended and was reaped.
[[noreturn]] void killOwnTree() {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    cleanUpOwnTree();
    std::_Exit(1);
  };
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("subreaper");
  const pid_t self = getpid();
  for (int i = 0; i < 2; ++i) {
    if (spawnShell("sh -c 'sleep 100 & wait' & sleep 100 & wait") <= 0) fail("spawn");
  }
  const auto tree = waitForTree(self, 8);
  if (tree.size() != 8) fail("tree has " + std::to_string(tree.size()) + " processes");
  killChildProcesses();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (const auto& p : tree) {
    if (!reapOrWaitGone(p, deadline)) fail("still there: " + std::to_string(p.pid));
  }
  if (!treeBelow(self).empty()) fail("descendants left");
  std::_Exit(0);
}

TEST(ProcTreeKillDeathTest, KillChildProcessesEndsTheWholeOwnTree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(killOwnTree(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tv
