#include "app/start.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "account/tarvelin_client.h"
#include "app/app_state.h"
#include "app/connect_flow.h"
#include "app/routes.h"
#include "base/fs.h"
#include "base/settings.h"
#include "base/workdir.h"
#include "cisco/tunnel.h"
#include "engine/payload.h"
#include "guards/guards.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "persist/session.h"
#include "proxy/bypass_rules.h"
#include "app/platform_main.h"
#include "shell/window.h"
#include "update/cleanup.h"
#include "update/installed_entry.h"

namespace tv {
namespace {

std::optional<long long> parseDecimal(const char* s) {
  long long v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  if (ec != std::errc() || p != end || end == s) return std::nullopt;
  return v;
}

// Signs the saved user in again; a failure leaves the saved sign-in for the next start. A sign-in
// or sign-out of the user meanwhile wins: the restored account would overwrite a newer one, or
// sign in again (and perhaps connect) a user who has just signed out.
void restoreTask(AppState& app, std::shared_ptr<TarvelinClient> client, SavedSession saved,
                 std::uint64_t signIns) {
  auto account = client->login(saved.username, saved.password);
  std::shared_ptr<Account> acc;
  {
    std::lock_guard lock(app.stateMu);
    if (account && app.signIns == signIns) {
      acc = std::make_shared<Account>(std::move(*account));
      app.currentClient = client;
      app.currentAccount = acc;
    }
    app.restoring = false;
  }
  if (acc && app.prefs.getAutoConnect()) autoConnect(app, *acc);
}

}  // namespace

std::optional<net::Socket> listenLocal(bool updated) {
  const int attempts = updated ? 40 : 5;
  for (int i = 0; i < attempts; ++i) {
    auto l = net::listenTCP("127.0.0.1", localAPIPort);
    if (l) return std::move(*l);
    if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

void serveLocalAPI(net::HttpServer& server, net::Socket listener, Engine& engine) {
  const Status served = server.serve(std::move(listener));
  const std::string line =
      sprintf("خطا: سرور محلی از کار افتاد و برنامه بسته میشود: %v",
              served ? std::string("http: server closed") : served.error().message());
  updLogToWorkDir(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  engine.stop();
  std::fflush(nullptr);
  std::_Exit(1);
}

int runMain(int argc, char** argv) {
  prepareProcess();
  net::initSockets();
  net::initHttpClient();
  const std::string apiBase = "http://127.0.0.1:" + std::to_string(localAPIPort);

  setDPIAware();
  if (anotherInstanceRunning(apiBase)) return 0;
  ensureElevated();

  // Never destroyed: request threads may still use it while the process ends.
  auto* app = new AppState(workDir());
  wintunSetup();
  singBoxSetup();  // the engine asks singBoxPath() for the result at every start
  rulesSetup();
  app->prefs.loadPrefs();
  cleanupOldExe();
  // After a self-update the installed program is another build than the one its installer
  // registered; whatever started it (the relaunch, or the user after a failed relaunch), the list
  // of installed programs names the version that runs.
  if (followInstalledEntry(ownExecutablePath(), appVersion)) {
    updLog("فهرست برنامه‌های نصب‌شده: نسخهٔ %s ثبت شد", appVersion);
  }
  removeLeftRoutes(realNetSystem());  // of a run that crashed while its Cisco tunnel was up
  startEngine(*app, newEngine());

  if (SavedSession saved = loadSession(); saved.found) {
    std::uint64_t signIns = 0;
    {
      std::lock_guard lock(app->stateMu);
      app->restoring = true;
      signIns = app->signIns;
    }
    std::thread(restoreTask, std::ref(*app), newTarvelinClient(), std::move(saved), signIns).detach();
  }

  const bool updated = argc > 1 && std::strcmp(argv[1], "--updated") == 0;
  const long long pid = currentProcessID();
  updLog("=== شروع Tarvelin build %d (pid=%d, updated=%v) ===", appBuild, pid, updated);
  if (updated && argc > 2) {
    if (auto old = parseDecimal(argv[2])) {
      updLog("نسخهٔ جدید اجرا شد (PID %d, build %d)؛ منتظر بستهشدن نسخهٔ قبلی (PID %d)", pid, appBuild, *old);
      if (*old > 0 && *old <= 0xFFFFFFFFLL) {
        waitForProcessExit(static_cast<std::uint32_t>(*old), std::chrono::seconds(12));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      updLog("نسخهٔ قبلی بسته شد؛ گرفتن پورت و باز کردن پنجره");
    }
  }

  auto listener = listenLocal(updated);
  if (!listener) {
    (void)anotherInstanceRunning(apiBase);
    return 0;
  }
  const std::string addr = net::localAddress(*listener);
  const std::string url = "http://" + addr + "/";

  auto* server = new net::HttpServer(makeRouter(*app, addr), localAPIOptions());
  // A desktop program's console is often missing: the log keeps the line as well.
  logf("Tarvelin is running. Open: %s", url);
  std::printf("Tarvelin is running. Open: %s\n", url.c_str());
  std::fflush(stdout);
  std::thread([server, app, l = std::move(*listener)]() mutable {
    serveLocalAPI(*server, std::move(l), *app->mainEngine);
  }).detach();

  setShellHooks({[app] { return app->uiAlive.load(); }, [app] { app->mainEngine->stop(); },
                 [app] {
                   const auto snap = app->mainEngine->snapshot();
                   return std::pair<bool, std::string>(snap->connected, snap->serverName);
                 }});
  if (!runDedicatedWindow(url)) {
    if (!updated) openBrowser(url);
    waitForTermination();
  }
  app->mainEngine->stop();
  // Beside the start line: a run without this line was ended from outside, or crashed.
  updLog("=== پایان Tarvelin build %d (pid=%d) ===", appBuild, pid);
  return 0;
}

}  // namespace tv
