// Start-up figures of the Windows product executable under Wine beside the Linux one, measured
// in the same run: time from exec to the listening socket and idle resident memory. Wine's own
// share is shown apart: its wineserver, and an idle Windows console program (cmd.exe waiting on
// its input) under the same Wine. Runs in a private network namespace (needs root).
#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "support/child.h"
#include "support/netns.h"
#include "support/test_util.h"
#include "support/wine_linux.h"

using namespace std::chrono;
using tv::test::Child;

namespace {

bool listening() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8765);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The pid of the running wineserver (the only one in this namespace's view that we started).
pid_t wineserverPid() {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c.rfind("wineserver", 0) == 0) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the program until its socket listens, a number of times; the median in milliseconds.
double startToListening(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, int runs) {
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = steady_clock::now();
    Child app(program, args, env);
    while (!listening()) {
      if (steady_clock::now() - t0 > seconds(60)) return -1;
      std::this_thread::sleep_for(microseconds(500));
    }
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    app.signal(SIGINT);
    if (!app.wait(seconds(10))) app.signal(SIGKILL);
    while (listening()) std::this_thread::sleep_for(milliseconds(10));
  }
  return median(ms);
}

}  // namespace

int main() {
  const std::string exe = tv::test::windowsExe("tarvelin.exe");
  if (exe.empty()) {
    std::fprintf(stderr, "%s\n", tv::test::windowsExeMissing("tarvelin.exe").c_str());
    return 1;
  }
  const std::string base = std::filesystem::path(exe).parent_path().parent_path() / "wineprefix";
  if (!tv::fileExists(base + "/.tarvelin-ready")) {
    std::fprintf(stderr, "%s is not ready: run bash scripts/wine-prefix.sh %s\n", base.c_str(), base.c_str());
    return 1;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (mount and network namespaces)\n");
    return 1;
  }
  tv::test::TempDir home;
  for (const char* d : {"upper", "work", "prefix"}) tv::makeDirs(home.file(d));
  const std::string prefix = home.file("prefix");
  const std::string opts = "lowerdir=" + base + ",upperdir=" + home.file("upper") + ",workdir=" + home.file("work");
  if (mount("overlay", prefix.c_str(), "overlay", 0, opts.c_str()) != 0) {
    std::fprintf(stderr, "overlay mount: %s\n", std::strerror(errno));
    return 1;
  }
  const std::vector<std::string> linuxEnv{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("c"),
                                          "XDG_STATE_HOME=" + home.file("s")};
  const std::vector<std::string> wineEnv{"USER=root"};
  const std::string wineRun = tv::test::wineRunScript();
  const auto wineArgs = [&](const std::string& program, const std::vector<std::string>& args) {
    return tv::test::wineArgs(prefix, program, args);
  };

  // A wineserver kept running, as on a desktop where Wine is already up; its first start is
  // reported apart.
  const auto w0 = steady_clock::now();
  Child warm(wineRun, wineArgs("cmd.exe", {"/c", "exit"}), wineEnv);
  warm.wait(seconds(60));
  const double firstWineMs = duration<double, std::milli>(steady_clock::now() - w0).count();
  const std::string persist = "WINEPREFIX='" + prefix + "' wineserver -p";
  (void)std::system(persist.c_str());

  const double linuxMs = startToListening(TARVELIN_BIN, {}, linuxEnv, 9);
  const double wineMs = startToListening(wineRun, wineArgs(exe, {}), wineEnv, 5);

  Child linuxApp(TARVELIN_BIN, {}, linuxEnv);
  Child wineApp(wineRun, wineArgs(exe, {}), wineEnv);
  Child idleCmd(wineRun, wineArgs("cmd.exe", {"/k"}), wineEnv);  // waits on its input
  for (auto t0 = steady_clock::now(); !listening() && steady_clock::now() - t0 < seconds(60);) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::this_thread::sleep_for(seconds(3));
  const long linuxRSS = rssKiB(linuxApp.pid());
  const long wineRSS = rssKiB(wineApp.pid());
  const long cmdRSS = rssKiB(idleCmd.pid());
  const long serverRSS = rssKiB(wineserverPid());

  std::printf("exec to listening socket (median): Linux tarvelin %.1f ms (9 runs), tarvelin.exe under Wine %.1f ms "
              "(5 runs, wineserver already up): ratio %.1f\n",
              linuxMs, wineMs, wineMs / linuxMs);
  std::printf("first Wine start in a fresh namespace (wineserver and prefix start-up): %.0f ms\n", firstWineMs);
  std::printf("idle resident memory: Linux tarvelin %.1f MiB, tarvelin.exe under Wine %.1f MiB (ratio %.1f)\n",
              linuxRSS / 1024.0, wineRSS / 1024.0, static_cast<double>(wineRSS) / linuxRSS);
  std::printf("Wine's own share: an idle cmd.exe %.1f MiB; wineserver %.1f MiB; tarvelin.exe less the idle cmd.exe "
              "%.1f MiB\n",
              cmdRSS / 1024.0, serverRSS / 1024.0, (wineRSS - cmdRSS) / 1024.0);

  linuxApp.signal(SIGTERM);
  linuxApp.wait(seconds(5));
  const std::string kill = "WINEPREFIX='" + prefix + "' wineserver -k";
  (void)std::system(kill.c_str());
  umount2(prefix.c_str(), MNT_DETACH);
  return 0;
}
