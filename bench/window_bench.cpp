// The Linux window's figures against the same program's headless figures, in one run: time from
// exec to the listening socket, to the window on the screen, to the page's own background painted
// in it and to the page's first content; resident memory of the program, and of the web engine's
// processes, with the window open and without. tarvelin-dev runs as an ordinary user (a window
// is never made as root) in an X session of the bench's own. Needs root and the desktop test
// tools (scripts/setup.sh).
//
// The screen is read straight from the X server every few milliseconds (XGetImage over the
// rectangle the centred window takes), so the times are those of the first frame that shows each
// state, to within one sample. Beside them stands the page's own mark of its first content
// painted (first-contentful-paint), which the program writes to its log against its start.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/built.h"
#include "support/child.h"
#include "support/desktop_linux.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/other_user.h"
#include "support/proc_util.h"
#include "support/test_util.h"

// Last: Xlib's macros (Status, None, Bool) would otherwise rename the project's own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono;
using tv::test::Child;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Mean and standard deviation of the grey level (0..1) of a rectangle of the screen.
struct Sample {
  double mean = 0, sd = 0;
};
Sample sample(Display* d, int x, int y, int w, int h) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img) return {};
  double sum = 0, sq = 0;
  const int step = 4;  // every fourth pixel each way is plenty for a mean
  int n = 0;
  for (int j = 0; j < h; j += step) {
    for (int i = 0; i < w; i += step) {
      const unsigned long p = XGetPixel(img, i, j);
      const double g = (0.299 * static_cast<double>((p >> 16) & 0xff) +
                        0.587 * static_cast<double>((p >> 8) & 0xff) +
                        0.114 * static_cast<double>(p & 0xff)) /
                       255.0;
      sum += g;
      sq += g * g;
      ++n;
    }
  }
  XDestroyImage(img);
  const double mean = sum / n;
  return {mean, std::sqrt(std::max(0.0, sq / n - mean * mean))};
}

// The process and all it started, by their parent links in /proc.
std::vector<long> processTree(long root) {
  std::vector<long> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string line;
      std::getline(in, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
          ppid == tree[i]) {
        tree.push_back(std::stol(name));
      }
    }
  }
  return tree;
}

bool listening() { return tv::test::tcpAccepts("127.0.0.1", 8765); }

// The page's paint mark from the program's log, in ms after its start; -1 until it is there.
double pageMark(const tv::test::AppHome& app) {
  const std::string text = app.logText();
  const std::string tail = " میلی‌ثانیه پس از شروع برنامه در پنجره نقش بست";
  const auto end = text.find(tail);
  if (end == std::string::npos) return -1;
  const auto begin = text.rfind("صفحه ", end);
  if (begin == std::string::npos) return -1;
  const std::size_t from = begin + std::strlen("صفحه ");
  return std::atof(text.substr(from, end - from).c_str());
}

}  // namespace

int main() {
  if (!tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  if (!tv::test::desktopToolsInstalled() || !std::filesystem::exists(tv::test::shellModule())) {
    std::fprintf(stderr, "needs the desktop test tools and the shell module (scripts/setup.sh)\n");
    return 1;
  }
  const tv::test::UserIds user = tv::test::nobodyUser();
  tv::test::AppHome app;
  app.caller = user;
  if (chown(app.home.path().c_str(), user.uid, user.gid) != 0) return 1;
  tv::test::DesktopSession desk(user, app.home.file("run"));
  if (!desk.ok()) {
    std::fprintf(stderr, "desktop session: %s\n", desk.failure().c_str());
    return 1;
  }
  Display* d = XOpenDisplay(desk.display().c_str());
  if (!d) {
    std::fprintf(stderr, "cannot open display %s\n", desk.display().c_str());
    return 1;
  }
  // The window's place: 400 x 700, centred on the 1280 x 1024 screen; the middle half of it.
  const int wx = (1280 - 400) / 2 + 100, wy = (1024 - 700) / 2 + 175, ww = 200, wh = 350;

  const auto start = [&](bool window) {
    std::vector<std::string> env = app.env();
    if (window) {
      const auto de = desk.env();
      env.insert(env.end(), de.begin(), de.end());
    }
    env.push_back("PATH=/nonexistent");  // no browser to fall back to
    return std::make_unique<Child>("/usr/bin/setpriv",
                                   tv::test::asUser(user, env, {tv::test::devBin()}));
  };
  const auto settle = [] { std::this_thread::sleep_for(milliseconds(500)); };

  constexpr int kRuns = 5;
  std::vector<double> headlessListen, windowListen, shown, background, content, marked;
  long headlessKiB = 0, windowKiB = 0, engineKiB = 0;
  int engineProcesses = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Headless: no display named.
    {
      const auto t0 = steady_clock::now();
      auto c = start(false);
      while (!listening()) std::this_thread::sleep_for(microseconds(200));
      headlessListen.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      if (run == kRuns - 1) {
        std::this_thread::sleep_for(seconds(2));
        headlessKiB = tv::test::residentKiB(c->pid());
      }
      c->signal(SIGTERM);
      c->wait(seconds(10));
    }
    settle();
    // With the window. Before it the screen there is the root's black; the web view is white
    // until the page draws its dark background; the page's first content (the splash's logo and
    // ring) then brings contrast.
    {
      const auto t0 = steady_clock::now();
      auto c = start(true);
      const auto ms = [&] { return duration<double, std::milli>(steady_clock::now() - t0).count(); };
      double tListen = -1, tShown = -1, tBackground = -1, tContent = -1;
      while (ms() < 30000 && tContent < 0) {
        if (tListen < 0 && listening()) tListen = ms();
        const Sample s = sample(d, wx, wy, ww, wh);
        const double now = ms();
        if (tShown < 0 && s.mean > 0.01) tShown = now;
        if (tShown >= 0 && tBackground < 0 && s.mean > 0.01 && s.mean < 0.2) tBackground = now;
        if (tBackground >= 0 && s.sd > 0.03) tContent = now;
        std::this_thread::sleep_for(milliseconds(2));
      }
      windowListen.push_back(tListen);
      shown.push_back(tShown);
      background.push_back(tBackground);
      content.push_back(tContent);
      double mark = -1;
      for (int i = 0; i < 100 && (mark = pageMark(app)) < 0; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
      }
      marked.push_back(mark);
      if (run == kRuns - 1) {
        std::this_thread::sleep_for(seconds(2));
        windowKiB = tv::test::residentKiB(c->pid());
        for (long pid : processTree(c->pid())) {
          if (pid == c->pid()) continue;
          if (const long kib = tv::test::residentKiB(pid); kib > 0) {
            engineKiB += kib;
            ++engineProcesses;
          }
        }
      }
      app.call("POST", "/api/window/quit");
      c->wait(seconds(15));
    }
    settle();
  }
  XCloseDisplay(d);

  std::printf("tarvelin-dev as an ordinary user, median of %d starts each, same run:\n", kRuns);
  std::printf("  headless: exec to listening %.1f ms; idle resident %.1f MiB\n",
              median(headlessListen), headlessKiB / 1024.0);
  std::printf("  window:   exec to listening %.1f ms (%.2fx headless)\n", median(windowListen),
              median(windowListen) / median(headlessListen));
  std::printf("            exec to the window on the screen %.0f ms, to the page's background %.0f ms,"
              " to its first content %.0f ms\n",
              median(shown), median(background), median(content));
  std::printf("            the page's own first-contentful-paint mark %.0f ms after the program's start\n",
              median(marked));
  std::printf("            resident: program %.1f MiB (%.2fx headless), the web engine's %d "
              "processes %.1f MiB\n",
              windowKiB / 1024.0, static_cast<double>(windowKiB) / headlessKiB, engineProcesses,
              engineKiB / 1024.0);
  return 0;
}
