// Start-up figures of the Windows product executable under Wine beside the Linux one, measured
// in the same run: time from exec to the listening socket and idle resident memory. Wine's own
// share is shown apart: its wineserver with the background programs it starts in a prefix, and an
// idle Windows console program (cmd.exe waiting on its input) under the same Wine. Then the same
// figures with the program's window, on an X display of the bench's own, with the tests' stand-in
// WebView2 runtime (a window of our own behind the runtime's interfaces): exec to the window's first
// navigation, and the program's idle memory with its window beside the headless figure. Runs in
// private mount and network namespaces, with a Wine prefix and wineserver of its own (needs root).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "support/built.h"
#include "support/child.h"
#include "support/netns.h"
#include "support/proc_util.h"
#include "support/test_util.h"
#include "support/wine_linux.h"

using namespace std::chrono;
using tv::test::Child;

namespace {

bool listening() { return tv::test::connectLoopback(tv::localAPIPort).valid(); }

bool waitListening(bool wanted, seconds limit) {
  return tv::test::eventually([&] { return listening() == wanted; }, limit);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the program until its socket listens, a number of times; the median in milliseconds, or
// -1 when a run did not listen or did not end.
double startToListening(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, int runs, int endSignal) {
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = steady_clock::now();
    Child app(program, args, env);
    while (!listening()) {
      if (steady_clock::now() - t0 > seconds(60)) return -1;
      std::this_thread::sleep_for(microseconds(500));
    }
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    app.signal(endSignal);
    if (!app.wait(seconds(10)) || !waitListening(false, seconds(10))) return -1;
  }
  return median(ms);
}

// The running processes of one Wine prefix (those started with it in their environment, the
// wineserver included): pid and name. Other prefixes' processes on the machine are not counted.
std::map<long, std::string> processesOf(const std::string& prefix) {
  const std::string mark = "WINEPREFIX=" + prefix;
  std::map<long, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(e.path() / "environ");
    bool ours = false;
    for (std::string var; !ours && std::getline(environ, var, '\0');) ours = var == mark;
    if (!ours) continue;
    std::ifstream comm(e.path() / "comm");
    std::string c;
    std::getline(comm, c);
    out[std::stol(name)] = c;
  }
  return out;
}

using Processes = std::vector<std::pair<std::string, long>>;  // name, resident KiB

// The prefix's processes that are not in before, with their resident memory.
Processes newProcesses(const std::string& prefix, const std::map<long, std::string>& before) {
  Processes out;
  for (const auto& [pid, name] : processesOf(prefix)) {
    if (before.count(pid)) continue;
    if (const long kib = tv::test::residentKiB(pid); kib >= 0) out.emplace_back(name, kib);
  }
  return out;
}

long totalKiB(const Processes& ps) {
  long sum = 0;
  for (const auto& p : ps) sum += p.second;
  return sum;
}

long kibOf(const Processes& ps, const std::string& name) {
  for (const auto& p : ps) {
    if (p.first == name) return p.second;
  }
  return -1;
}

std::string describe(const Processes& ps) {
  std::string out;
  for (const auto& [name, kib] : ps) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s%s %.1f MiB", out.empty() ? "" : ", ", name.c_str(), kib / 1024.0);
    out += buf;
  }
  return out.empty() ? "none" : out;
}

// Starts the program, waits until it listens (when it does) and has settled, measures, and ends
// it with the signal given.
template <class Measure>
bool whileIdle(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, bool listens, int endSignal, Measure measure) {
  Child app(program, args, env);
  if (listens && !waitListening(true, seconds(60))) return false;
  std::this_thread::sleep_for(seconds(3));
  measure(app);
  app.signal(endSignal);
  if (!app.wait(seconds(10))) return false;
  return !listens || waitListening(false, seconds(10));
}

double mib(long kib) { return kib / 1024.0; }

}  // namespace

int main() {
  const std::string exe = tv::test::windowsExe("tarvelin.exe");
  if (exe.empty()) {
    std::fprintf(stderr, "%s\n", tv::test::windowsExeMissing("tarvelin.exe").c_str());
    return 1;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (mount and network namespaces)\n");
    return 1;
  }
  // The programs inherit an input that stays open and silent: the idle console program waits on
  // it, and none reads the terminal.
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0 || dup2(input[0], 0) != 0) return 1;
  tv::test::TempDir home;
  const auto made = tv::test::mountOwnWinePrefix(home.path());
  if (!made.ok()) {
    std::fprintf(stderr, "%s\n", made.error().message().c_str());
    return 1;
  }
  const std::string prefix = *made;
  // Its wineserver ends, with every Wine program left, on every return from here on.
  struct Unmount {
    std::string prefix;
    ~Unmount() { tv::test::unmountOwnWinePrefix(prefix); }
  } unmount{prefix};

  const std::vector<std::string> linuxEnv{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("c"),
                                          "XDG_STATE_HOME=" + home.file("s")};
  const std::vector<std::string> wineEnv{"USER=root"};
  const std::string wineRun = tv::test::wineRunScript();
  // By its full path: a bare name is started through start.exe, a second process.
  const std::string cmdExe = R"(C:\windows\system32\cmd.exe)";
  const auto wineArgs = [&](const std::string& program, const std::vector<std::string>& args) {
    return tv::test::wineArgs(prefix, program, args);
  };

  // A wineserver kept running, as on a desktop where Wine is already up (it is made persistent when
  // it starts, not later); its first start, with the prefix's background programs, is reported
  // apart. Those programs keep the output they inherit open as long as they run: it goes to
  // /dev/null, never to a pipe that would wait for them.
  const auto w0 = steady_clock::now();
  const std::string firstStart = "WINEPREFIX='" + prefix + "' wineserver -p && USER=root '" + wineRun + "' '" +
                                 prefix + "' cmd.exe /c exit >/dev/null 2>&1";
  if (std::system(firstStart.c_str()) != 0) {
    std::fprintf(stderr, "Wine did not start in %s\n", prefix.c_str());
    return 1;
  }
  const double firstWineMs = duration<double, std::milli>(steady_clock::now() - w0).count();
  std::this_thread::sleep_for(seconds(3));  // Wine's background programs settle
  const auto background = processesOf(prefix);
  const Processes wineBackground = newProcesses(prefix, {});

  // A Windows desktop program started without a console gets no Ctrl+C from Wine for a SIGINT:
  // it is ended by force, which is all a measurement of its start needs.
  const double linuxMs = startToListening(tv::test::productBin(), {}, linuxEnv, 9, SIGINT);
  const double wineMs = startToListening(wineRun, wineArgs(exe, {}), wineEnv, 5, SIGKILL);
  if (linuxMs < 0 || wineMs < 0) {
    std::fprintf(stderr, "a start did not listen within 60 s or did not end (Linux %.1f ms, Wine %.1f ms)\n",
                 linuxMs, wineMs);
    return 1;
  }

  // One program at a time: both listen on the same port.
  long linuxKiB = -1;
  Processes wineApp, idleConsole;
  const bool measured =
      whileIdle(tv::test::productBin(), {}, linuxEnv, true, SIGINT,
                [&](const Child& app) { linuxKiB = tv::test::residentKiB(app.pid()); }) &&
      whileIdle(wineRun, wineArgs(exe, {}), wineEnv, true, SIGKILL,
                [&](const Child&) { wineApp = newProcesses(prefix, background); }) &&
      whileIdle(wineRun, wineArgs(cmdExe, {"/k"}), wineEnv, false, SIGKILL,
                [&](const Child&) { idleConsole = newProcesses(prefix, background); });
  const long exeKiB = kibOf(wineApp, "tarvelin.exe");
  const long cmdKiB = kibOf(idleConsole, "cmd.exe");
  if (!measured || linuxKiB < 0 || exeKiB < 0 || cmdKiB < 0) {
    std::fprintf(stderr, "idle memory not measured: Linux tarvelin %ld KiB; under Wine: %s; idle console: %s\n",
                 linuxKiB, describe(wineApp).c_str(), describe(idleConsole).c_str());
    return 1;
  }

  // With a window. The stand-in runtime notes what it is asked into a file the bench watches.
  const std::string fakeRuntime = tv::test::windowsExe("fake-webview2/EmbeddedBrowserWebView.dll");
  if (fakeRuntime.empty()) {
    std::fprintf(stderr, "%s\n", tv::test::windowsExeMissing("fake-webview2/EmbeddedBrowserWebView.dll").c_str());
    return 1;
  }
  const std::string runtimeDir = home.file("webview2");
  std::filesystem::create_directories(runtimeDir + "/EBWebView/x64");
  std::filesystem::copy_file(fakeRuntime, runtimeDir + "/EBWebView/x64/EmbeddedBrowserWebView.dll");
  const auto windowsPath = [](std::string unixPath) {
    std::replace(unixPath.begin(), unixPath.end(), '/', '\\');
    return "Z:" + unixPath;
  };
  int display = 90;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock")) {
    ++display;
  }
  // -noreset: no reset, which drops connections still in their handshake, when a client leaves.
  Child xserver("/usr/bin/Xvfb", {":" + std::to_string(display), "-noreset", "-screen", "0",
                                  "1280x1024x24", "-nolisten", "tcp"},
                {});
  if (!tv::test::eventually(
          [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); },
          seconds(10))) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const std::string runtimeLog = home.file("webview2.log");
  std::vector<std::string> windowEnv = wineEnv;
  windowEnv.push_back("DISPLAY=:" + std::to_string(display));
  windowEnv.push_back("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=" + windowsPath(runtimeDir));
  windowEnv.push_back("TV_FAKE_WEBVIEW2_LOG=" + windowsPath(runtimeLog));
  const auto navigated = [&] {
    const auto text = tv::test::slurp(runtimeLog);
    return text.find("\nnavigate ") != std::string::npos || text.rfind("navigate ", 0) == 0;
  };
  std::vector<double> toNavigation, windowListen;
  Processes windowApp;
  for (int run = 0; run < 5; ++run) {
    std::filesystem::remove(runtimeLog);
    const auto t0 = steady_clock::now();
    Child app(wineRun, wineArgs(exe, {}), windowEnv);
    double listenMs = -1, navMs = -1;
    while ((listenMs < 0 || navMs < 0) && steady_clock::now() - t0 < seconds(60)) {
      const double now = duration<double, std::milli>(steady_clock::now() - t0).count();
      if (listenMs < 0 && listening()) listenMs = now;
      if (navMs < 0 && navigated()) navMs = now;
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (listenMs < 0 || navMs < 0) {
      std::fprintf(stderr, "with a window: no %s within 60 s; the runtime's notes:\n%s\n",
                   listenMs < 0 ? "listening socket" : "navigation", tv::test::slurp(runtimeLog).c_str());
      return 1;
    }
    windowListen.push_back(listenMs);
    toNavigation.push_back(navMs);
    if (run == 4) {
      std::this_thread::sleep_for(seconds(3));
      windowApp = newProcesses(prefix, background);
    }
    app.signal(SIGKILL);
    if (!app.wait(seconds(15)) || !waitListening(false, seconds(10))) {
      std::fprintf(stderr, "with a window: the program did not end\n");
      return 1;
    }
  }
  const long windowExeKiB = kibOf(windowApp, "tarvelin.exe");

  double load[3] = {};
  std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
  std::printf("machine load (1, 5, 15 min): %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("exec to listening socket (median): Linux tarvelin %.1f ms (9 runs), tarvelin.exe under Wine %.1f ms "
              "(5 runs, wineserver already up): ratio %.1f\n",
              linuxMs, wineMs, wineMs / linuxMs);
  std::printf("idle resident memory (VmRSS): Linux tarvelin %.1f MiB, tarvelin.exe under Wine %.1f MiB: ratio %.1f\n",
              mib(linuxKiB), mib(exeKiB), static_cast<double>(exeKiB) / linuxKiB);
  std::printf("  processes Wine started with tarvelin.exe: %s\n", describe(wineApp).c_str());
  std::printf("Wine's own share, apart:\n");
  std::printf("  first Wine start in a fresh prefix (wineserver, background programs, cmd.exe /c exit): %.0f ms\n",
              firstWineMs);
  std::printf("  wineserver and background programs, running once per prefix: %.1f MiB (%s)\n",
              mib(totalKiB(wineBackground)), describe(wineBackground).c_str());
  std::printf("  an idle console program (cmd.exe /k waiting on its input): %.1f MiB (%s)\n",
              mib(totalKiB(idleConsole)), describe(idleConsole).c_str());
  std::printf("  tarvelin.exe less the idle cmd.exe: %.1f MiB\n", mib(exeKiB - cmdKiB));
  std::printf("with its window (Xvfb, the tests' stand-in WebView2 runtime), 5 runs:\n");
  std::printf("  exec to the window's first navigation (median): %.0f ms; to the listening socket %.0f ms\n",
              median(toNavigation), median(windowListen));
  std::printf("  idle resident memory of tarvelin.exe with its window: %.1f MiB, %.2fx the headless %.1f MiB\n",
              mib(windowExeKiB), static_cast<double>(windowExeKiB) / exeKiB, mib(exeKiB));
  std::printf("  processes Wine started with it: %s\n", describe(windowApp).c_str());
  std::printf("(resident memory counts shared pages in each process that maps them)\n");
  return 0;
}
