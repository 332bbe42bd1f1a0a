#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "engine/process.h"
#include "engine/process_linux.h"
#include "net/socket.h"
#include "support/proc_util.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  // As in the program: SIGPIPE ignored process-wide.
  void SetUp() override { net::initSockets(); }
  void TearDown() override {
    EXPECT_EQ(test::childProcesses(), std::vector<long>{}) << "a child process was left behind";
  }

  LaunchOptions shell(const std::string& script, const std::vector<std::string>& extra = {}) {
    LaunchOptions launch;
    launch.path = "/bin/sh";
    launch.args = {"-c", script, "sh"};
    launch.args.insert(launch.args.end(), extra.begin(), extra.end());
    launch.outputPath = tmp.file("box.log");
    return launch;
  }

  test::TempDir tmp;
};

struct RunCase {
  const char* name;
  const char* script;
  std::vector<std::string> args;
  bool inTempDir;          // run with the temporary folder as working directory
  std::string wantOutput;  // "$DIR" stands for the temporary folder
  int wantCode;
};

TEST_F(ProcessTest, RunsProgramsAsAsked) {
  const RunCase cases[] = {
      {"arguments arrive verbatim",
       R"(printf '[%s]\n' "$@")",
       {"a b", "", "c\"d", "ü"},
       false,
       "[a b]\n[]\n[c\"d]\n[ü]\n",
       0},
      {"stdout and stderr share the file",
       "echo out; echo err >&2; echo out2; exit 3",
       {},
       false,
       "out\nerr\nout2\n",
       3},
      {"working directory", "pwd -P", {}, true, "$DIR\n", 0},
      {"standard input is empty", "cat; echo end", {}, false, "end\n", 0},
      // The program ignores SIGPIPE; a child must not inherit that (a shell keeps an inherited
      // ignore and would print "survived").
      {"signals start at their defaults", "kill -PIPE $$; echo survived", {}, false, "", 128 + 13},
  };
  const std::string dir = std::filesystem::canonical(tmp.path()).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileAtomic(tmp.file("box.log"), "output of an earlier run\n"));
    LaunchOptions launch = shell(c.script, c.args);
    if (c.inTempDir) launch.workDir = tmp.path();
    auto p = ChildProcess::start(launch);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_GT((*p)->pid(), 0);
    EXPECT_EQ((*p)->wait(), c.wantCode);
    std::string want = c.wantOutput;
    if (const auto at = want.find("$DIR"); at != std::string::npos) want.replace(at, 4, dir);
    EXPECT_EQ(test::slurp(tmp.file("box.log")), want);
  }
}

TEST_F(ProcessTest, ChildInheritsNoDescriptor) {
  // Descriptors opened without close-on-exec, as a library might: a listening socket like the
  // local API's, and a pipe.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 3);
  ASSERT_EQ(listen(listener, 1), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const std::string fds = std::to_string(listener) + " " + std::to_string(pipeFds[0]) + " " +
                          std::to_string(pipeFds[1]);

  auto p = ChildProcess::start(shell(
      "for fd in " + fds + "; do [ -e /proc/$$/fd/$fd ] && echo leaked $fd; done; echo checked"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->wait(), 0);
  EXPECT_EQ(test::slurp(tmp.file("box.log")), "checked\n");
  close(listener);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A carried program runs from its own bytes, whatever another program of the user put at its
// path; the bytes can't be changed under it, and the network right still reaches it.
TEST_F(ProcessTest, CarriedImageRunsWhateverThePathHolds) {
  const std::string path = tmp.file("sing-box");
  ASSERT_TRUE(writeFileAtomic(path, "#!/bin/sh\necho planted\n", 0755));
  int pipeFds[2];  // without close-on-exec, as a library might open them; above 3, the image's
  ASSERT_EQ(pipe(pipeFds), 0);
  for (int& fd : pipeFds) {
    const int high = fcntl(fd, F_DUPFD, 10);
    ASSERT_GE(high, 10);
    close(fd);
    fd = high;
  }
  // Looked for by what the descriptors are, not by their numbers: the shell reading the script
  // keeps it open at 10 or above, where a number may match.
  struct stat pipeStat {};
  ASSERT_EQ(fstat(pipeFds[0], &pipeStat), 0);
  const std::string image =
      "#!/bin/sh\necho \"image $0 $1\"\n"
      // The descriptor the program runs from is sealed: no write reaches it.
      "(echo x >> /proc/self/fd/3) 2>/dev/null && echo writable\n"
      "for fd in /proc/$$/fd/*; do [ \"$(readlink $fd)\" = 'pipe:[" +
      std::to_string(pipeStat.st_ino) + "]' ] && echo leaked ${fd##*/}; done\n"
      "grep CapAmb /proc/self/status\n";
  LaunchOptions launch;
  launch.path = path;
  launch.args = {"run"};
  launch.outputPath = tmp.file("box.log");
  launch.image = &image;
  launch.passNetworkAdmin = geteuid() == 0;
  auto p = ChildProcess::start(launch);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->wait(), 0);
  const std::string ambient = geteuid() == 0 ? "0000000000001000" : "0000000000000000";
  EXPECT_EQ(test::slurp(tmp.file("box.log")), "image /proc/self/fd/3 run\nCapAmb:\t" + ambient + "\n");
  EXPECT_EQ(test::slurp(path), "#!/bin/sh\necho planted\n") << "the file is left alone";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// The kernel may hold references to the image's pages for a while of its own (migration under
// memory pressure); a pipe holding them stands in for that here. The seal must neither wait for
// them nor fail, and afterwards no write, growth, shrinking or writable mapping gets through.
TEST(SealedImage, SealsWhileThePagesAreHeldAndRefusesEveryChange) {
  const int fd = memfd_create("image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(fd, 0);
  const std::string bytes(8192, 'a');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  void* view = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  iovec held{view, bytes.size()};
  ASSERT_EQ(vmsplice(pipeFds[1], &held, 1, 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(munmap(view, bytes.size()), 0);

  const Status sealed = sealAgainstChange(fd);
  EXPECT_TRUE(sealed) << (sealed ? "" : sealed.error().message());

  EXPECT_EQ(pwrite(fd, "x", 1, 0), -1);
  EXPECT_EQ(ftruncate(fd, 1), -1);
  EXPECT_EQ(ftruncate(fd, 16384), -1);
  EXPECT_EQ(mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_EQ(fcntl(fd, F_ADD_SEALS, 0), -1) << "the seals can't be changed";
  std::string now(bytes.size(), '\0');
  EXPECT_EQ(pread(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
  EXPECT_EQ(now, bytes);
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(fd);
}

TEST_F(ProcessTest, StartFailuresAreErrors) {
  const std::string plain = tmp.file("not-executable");
  ASSERT_TRUE(writeFileAtomic(plain, "#!/bin/sh\necho hi\n", 0644));
  const std::string missing = tmp.file("missing/sing-box");
  for (const std::string& path : {missing, plain, tmp.path()}) {
    SCOPED_TRACE(path);
    LaunchOptions launch;
    launch.path = path;
    auto p = ChildProcess::start(launch);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message().find(path), std::string::npos) << p.error().message();
  }
}

TEST_F(ProcessTest, KillEndsTheProcessOnceAndForAll) {
  auto started = ChildProcess::start(shell("exec sleep 60"));
  ASSERT_TRUE(started) << started.error().message();
  auto p = *started;
  EXPECT_FALSE(p->exited());
  EXPECT_FALSE(p->waitFor(100ms));

  // A watcher blocked in wait() while another task kills and waits with a limit.
  auto watcher = std::async(std::launch::async, [p] { return p->wait(); });
  p->kill();
  EXPECT_TRUE(p->waitFor(5s));
  ASSERT_EQ(watcher.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(watcher.get(), 128 + 9);
  EXPECT_TRUE(p->exited());
  // After the end: nothing left to signal, and the code stays.
  p->kill();
  EXPECT_EQ(p->wait(), 128 + 9);
}

struct TerminateCase {
  const char* name;
  const char* script;      // prints "ready" once its signal dispositions are in place
  std::string wantOutput;  // after "ready\n"
  int wantCode;
  bool waitsOutTheGrace;
};

TEST_F(ProcessTest, TerminateAsksFirstAndKillsWhenIgnored) {
  const auto grace = 700ms;
  const TerminateCase cases[] = {
      {"cleans up and ends when asked",
       "trap 'echo cleaned up; exit 0' TERM; echo ready; while :; do sleep 0.05; done",
       "cleaned up\n", 0, false},
      {"ends by the signal's default", "echo ready; exec sleep 60", "", 128 + 15, false},
      {"ignores the request and is killed after the grace",
       "trap '' TERM; echo ready; while :; do sleep 0.05; done", "", 128 + 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = ChildProcess::start(shell(c.script));
    ASSERT_TRUE(started) << started.error().message();
    auto p = *started;
    ASSERT_TRUE(test::eventually([&] { return test::slurp(tmp.file("box.log")) == "ready\n"; }, 5s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(p->terminate(grace));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(p->wait(), c.wantCode);
    EXPECT_EQ(test::slurp(tmp.file("box.log")), "ready\n" + c.wantOutput);
    if (c.waitsOutTheGrace) {
      EXPECT_GE(took, grace);
    } else {
      EXPECT_LT(took, grace);
    }
    EXPECT_LT(took, 2 * grace);
  }

  // Once it has ended there is nobody left to ask: it returns at once with the code kept.
  auto ended = ChildProcess::start(shell("exit 5"));
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)->wait(), 5);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE((*ended)->terminate(grace));
  // Well below the grace it would have waited, with room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, grace / 2);
  EXPECT_EQ((*ended)->wait(), 5);
}

// A wait that runs out never ends before its limit, whatever fraction of a millisecond is left
// when the system's wait is asked: terminate() measures its grace with it.
TEST_F(ProcessTest, WaitForNeverEndsEarly) {
  auto started = ChildProcess::start(shell("exec sleep 60"));
  ASSERT_TRUE(started) << started.error().message();
  auto p = *started;
  for (const auto limit : {1ms, 2ms, 3ms, 7ms}) {
    for (int i = 0; i < 40; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_FALSE(p->waitFor(limit));
      ASSERT_GE(std::chrono::steady_clock::now() - t0, limit) << limit.count() << " ms, try " << i;
    }
  }
  p->kill();
  EXPECT_TRUE(p->waitFor(5s));
}

// "CapInh" and "CapAmb" of the calling thread.
std::string threadCapabilities() {
  std::string out;
  std::istringstream in(test::slurp("/proc/thread-self/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("CapInh:", 0) == 0 || line.rfind("CapAmb:", 0) == 0) out += line + "\n";
  }
  return out;
}

bool dropNetAdminFromThisThread() {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2]{};
  if (syscall(SYS_capget, &h, d) != 0) return false;
  d[0].effective &= ~(1u << CAP_NET_ADMIN);
  d[0].permitted &= ~(1u << CAP_NET_ADMIN);
  d[0].inheritable &= ~(1u << CAP_NET_ADMIN);
  return syscall(SYS_capset, &h, d) == 0;
}

TEST_F(ProcessTest, NetworkAdminIsPassedOnlyWhenAskedAndOnlyToTheChild) {
  TV_NEEDS(geteuid() == 0, "needs CAP_NET_ADMIN");
  const std::string ambient = "grep CapAmb /proc/self/status";
  const std::string before = threadCapabilities();
  for (const bool pass : {false, true}) {
    SCOPED_TRACE(pass);
    LaunchOptions launch = shell(ambient);
    launch.passNetworkAdmin = pass;
    auto p = ChildProcess::start(launch);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ((*p)->wait(), 0);
    EXPECT_EQ(test::slurp(tmp.file("box.log")),
              pass ? "CapAmb:\t0000000000001000\n" : "CapAmb:\t0000000000000000\n");
    EXPECT_EQ(threadCapabilities(), before) << "the starting thread keeps its own sets";
  }

  // A thread without the capability has nothing to pass on, and that is no error.
  std::thread([&] {
    ASSERT_TRUE(dropNetAdminFromThisThread());
    LaunchOptions launch = shell(ambient);
    launch.passNetworkAdmin = true;
    auto p = ChildProcess::start(launch);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ((*p)->wait(), 0);
    EXPECT_EQ(test::slurp(tmp.file("box.log")), "CapAmb:\t0000000000000000\n");
  }).join();
}

TEST_F(ProcessTest, DestroyingReapsRunningAndEndedProcesses) {
  auto running = ChildProcess::start(shell("exec sleep 60"));
  auto ended = ChildProcess::start(shell("exit 0"));
  ASSERT_TRUE(running && ended);
  const long endedPid = (*ended)->pid();
  // The one that ended stays a zombie until someone collects it.
  ASSERT_TRUE(test::eventually([&] {
    const std::string st = test::slurp("/proc/" + std::to_string(endedPid) + "/stat");
    return st.find(") Z ") != std::string::npos;
  }));
  const auto start = std::chrono::steady_clock::now();
  running = Error("released");
  ended = Error("released");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // TearDown checks that neither is left, not even as a zombie.
}

TEST_F(ProcessTest, UnopenableOutputFileDiscardsOutput) {
  LaunchOptions launch = shell("echo hi; exit 4");
  launch.outputPath = tmp.file("no-such-folder/box.log");
  auto p = ChildProcess::start(launch);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->wait(), 4);
  EXPECT_FALSE(fileExists(launch.outputPath));
}

}  // namespace
}  // namespace tv
