/*
 * Chooses how to show a web address from the Linux desktop session and starts the chosen program.
 * currentDesktopEnv takes a snapshot of the session, browserCommand turns it into a program and
 * its arguments without starting anything, and startBrowser runs the result. The choice takes its
 * variables from the DesktopEnv passed in, but still checks the file system for executables.
 */
#include "shell/browser_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "base/fs.h"
#include "base/workdir.h"
#include "engine/process.h"

namespace tv {
namespace {

// An unset variable reads as "", so later tests need only empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool isExecutableFile(const std::string& path) {
  // The file type is checked too, because a folder can also pass the X_OK test.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

DesktopEnv currentDesktopEnv() {
  DesktopEnv e;
  e.path = env("PATH");
  e.display = env("DISPLAY");
  e.waylandDisplay = env("WAYLAND_DISPLAY");
  e.workDir = workDir();
  e.root = ::getuid() == 0 || ::geteuid() == 0;
  return e;
}

bool hasDisplay(const DesktopEnv& env) {
  return !env.display.empty() || !env.waylandDisplay.empty();
}

std::string findOnPath(const std::string& name, const std::string& path) {
  std::size_t start = 0;
  // With "/usr/bin:/bin" start goes 0, 9, 14 and the loop ends past size 13; an empty path gives
  // one pass with an empty entry.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    // An empty or relative entry means the current folder, which the program does not choose
    // what runs from.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = joinPath(dir, name);
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string chromiumBrowser(const std::string& path) {
  for (const char* name : chromiumNames) {
    if (std::string found = findOnPath(name, path); !found.empty()) return found;
  }
  return {};
}

std::optional<BrowserCommand> browserCommand(const std::string& url, const DesktopEnv& env) {
  if (!hasDisplay(env) || env.root) return std::nullopt;
  if (std::string browser = chromiumBrowser(env.path); !browser.empty()) {
    // A profile folder of its own keeps Chromium from handing the address to an already running
    // browser, which would ignore the window size.
    return BrowserCommand{browser,
                          {"--app=" + url, "--window-size=440,820",
                           "--user-data-dir=" + joinPath(env.workDir, "web")}};
  }
  if (std::string opener = findOnPath("xdg-open", env.path); !opener.empty()) {
    return BrowserCommand{opener, {url}};
  }
  return std::nullopt;
}

Status startBrowser(const BrowserCommand& command) {
  LaunchOptions launch;
  launch.path = command.program;
  launch.args = command.args;
  auto child = ChildProcess::start(launch);
  if (!child) return child.error();
  // The browser outlives nothing of ours but must not stay a zombie once it ends.
  std::thread([p = std::move(*child)] { p->wait(); }).detach();
  return {};
}

}  // namespace tv
