#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/embedded.h"
#include "base/fs.h"
#include "base/workdir.h"
#include "logging/log.h"
#include "shell/browser_linux.h"
#include "shell/shell_loader_linux.h"
#include "shell/window.h"

namespace tv {
namespace {

// Taken while the executable's statics are made, just after exec.
const double processStartMs =
    std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();

// Set once the window is about to run; read by request threads.
std::atomic<const TvShellModule*> shellModule{nullptr};

bool hostUIAlive(void*) { return shellHooks().pageAlive && shellHooks().pageAlive(); }
// The window's loop goes on while the connection ends.
void hostStopEngine(void*) {
  if (const auto& stop = shellHooks().stopEngine) std::thread(stop).detach();
}
bool hostEngineState(void*, char* name, size_t cap) {
  if (cap > 0) name[0] = '\0';
  if (!shellHooks().connection) return false;
  const auto [connected, server] = shellHooks().connection();
  if (cap > 0) {
    const std::size_t n = std::min(server.size(), cap - 1);
    std::memcpy(name, server.data(), n);
    name[n] = '\0';
  }
  return connected;
}
void hostLog(void*, const char* line) { logMessage(line); }

void runQueued(void* p) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
  (*fn)();
}

// The termination signals as a descriptor the window's loop watches: they are blocked in every
// thread, and without a window the start sequence takes them with sigwait instead.
int terminationFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

bool runDedicatedWindow(const std::string& url) {
  const DesktopEnv env = currentDesktopEnv();
  if (!hasDisplay(env)) return false;  // a server or a session without a desktop: headless
  if (env.root) {
    // A window as root would run the web engine with root's rights on the user's display.
    logf(
        "هشدار: برنامه با کاربر root اجرا شده است؛ پنجره و مرورگر باز نمی‌شود. نشانی برنامه: "
        "%s",
        url);
    return false;
  }
  auto module = loadShellModule(joinPath(parentDir(ownExecutablePath()), shellModuleName));
  if (!module) {
    logf("WebKitGTK در دسترس نبود؛ بازگشت به مرورگر: %v", module.error().message());
    return false;
  }
  TvShellHost host{nullptr, hostUIAlive, hostStopEngine, hostEngineState, hostLog};
  const auto icon = webFiles.find("favicon.svg");
  const std::string dataDir = env.workDir;
  makeDirs(dataDir);
  const int sigFd = terminationFd();
  TvShellWindow window{url.c_str(), dataDir.c_str(),
                       icon ? reinterpret_cast<const unsigned char*>(icon->data()) : nullptr,
                       icon ? icon->size() : 0, sigFd, processStartMs};
  shellModule.store(*module);
  const int shown = (*module)->run(&host, &window);
  shellModule.store(nullptr);
  if (sigFd >= 0) ::close(sigFd);
  return shown == 1;
}

void dispatchUI(std::function<void()> fn) {
  const TvShellModule* m = shellModule.load();
  if (!m) return;
  auto* queued = new std::function<void()>(std::move(fn));
  if (!m->post(runQueued, queued)) delete queued;
}

void windowAction(const std::string& name) {
  if (const TvShellModule* m = shellModule.load()) m->action(name.c_str());
}

void openBrowser(const std::string& url) {
  const auto command = browserCommand(url, currentDesktopEnv());
  if (!command) return;
  if (Status st = startBrowser(*command); !st) {
    logf("هشدار: باز کردن مرورگر ناموفق: %v", st.error().message());
  }
}

}  // namespace tv
