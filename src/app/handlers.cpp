/*
 * Answers the local API's requests: each handler reads the JSON body if it needs one, works on the
 * shared AppState and writes a JSON answer. The signed-in account is taken from the state under
 * stateMu as a shared pointer, and the slow work, such as signing in, connecting or pinging,
 * happens after the lock is released. Login and logout replace that account and raise signIns in
 * the same locked step. Connection details come from engine snapshots, and settings go through
 * prefs.
 */
#include "app/handlers.h"

#include "account/ping.h"
#include "account/tarvelin_client.h"
#include "app/connect_flow.h"
#include "app/profile_refresher.h"
#include "app/routes.h"
#include "app/self_update.h"
#include "engine/exitip.h"
#include "base/settings.h"
#include "logging/diag.h"
#include "logging/log.h"
#include "persist/session.h"
#include "shell/window.h"
#include "update/check.h"

namespace tv {
namespace {

const char* const msgSignInFirst = "ابتدا وارد شوید";

// A missing or malformed body leaves every field empty, false or zero.
Json decodeBody(const Req& r) {
  auto doc = parseJson(r.body);
  if (!doc || !doc->is_object()) return Json::object();
  return *doc;
}

// Only a JSON true counts; a missing key, 1 or "true" all read as false.
bool boolField(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

// The returned share keeps the account alive for the whole request, even if a sign-out clears the
// state's pointer meanwhile.
std::shared_ptr<Account> signedInAccount(AppState& app) {
  std::lock_guard lock(app.stateMu);
  return app.currentAccount;
}

// The account as the page sees it; nothing of a server but its id, name and protocol.
Json accountObject(AppState& app, const Account& acc) {
  // An account without servers gives null here, not an empty array.
  Json servers = nullptr;
  if (!acc.Servers.empty()) {
    servers = Json::array();
    for (const auto& s : acc.Servers) {
      servers.push_back({{"id", s.ID}, {"name", s.Name}, {"protocol", s.Protocol}});
    }
  }
  Json raw;
  {
    // Raw is the part of a shared account that may change after sign-in, so it is copied under the
    // lock; the other fields are read without it.
    std::lock_guard lock(app.stateMu);
    raw = acc.Raw;
  }
  return {{"username", acc.Username}, {"servers", std::move(servers)}, {"raw", std::move(raw)}};
}

Json prefsObject(const Prefs& p) {
  return {{"bypass", p.getBypass()},
          {"autoConnect", p.getAutoConnect()},
          {"launchOnBoot", p.getLaunchOnBoot()}};
}

}  // namespace

void handleStatus(AppState& app, const Req&, Resp& w) {
  app.uiAlive.store(true);
  std::shared_ptr<Account> acc;
  bool restoring;
  {
    // Both are read in one locked step, so the answer can't pair the account of one moment with
    // the restoring flag of another.
    std::lock_guard lock(app.stateMu);
    acc = app.currentAccount;
    restoring = app.restoring;
  }
  // A refreshed profile shows in a later answer.
  if (acc) maybeRefreshMe(app, acc);
  // One snapshot serves all three connection fields, so the flag, id and name belong to the same
  // moment.
  const auto snap = app.mainEngine->snapshot();
  Json out = prefsObject(app.prefs);
  out["loggedIn"] = acc != nullptr;
  out["restoring"] = restoring;
  out["connected"] = snap->connected;
  out["serverId"] = snap->serverID;
  out["server"] = snap->serverName;
  out["version"] = appVersion;
  if (acc) out["account"] = accountObject(app, *acc);
  writeJSON(w, 200, out);
}

void handleLogin(AppState& app, const Req& r, Resp& w) {
  const Json body = decodeBody(r);
  const std::string username = stringMember(body, "username");
  const std::string password = stringMember(body, "password");
  if (username.empty() || password.empty()) {
    writeJSON(w, 400, {{"error", "نام کاربری و رمز عبور لازم است"}});
    return;
  }
  // Each sign-in gets a client of its own, which enters the state only on success; a failed
  // attempt leaves the current account as it was. No lock is held during login, which can take
  // many seconds and would otherwise stall the status requests.
  auto client = newTarvelinClient();
  auto account = client->login(username, password);
  if (!account) {
    writeJSON(w, 401, {{"error", account.error().message()}});
    return;
  }
  auto acc = std::make_shared<Account>(std::move(*account));
  {
    std::lock_guard lock(app.stateMu);
    app.currentClient = client;
    app.currentAccount = acc;
    // Raised under the same lock that sets the account, so a restore still under way can tell that
    // it was overtaken and drop its result.
    ++app.signIns;
  }
  saveSession(username, password);
  writeJSON(w, 200, accountObject(app, *acc));
}

void handleLogout(AppState& app, const Req&, Resp& w) {
  app.mainEngine->stop();
  {
    std::lock_guard lock(app.stateMu);
    // Requests that already hold the account finish with their own share of it.
    app.currentAccount = nullptr;
    ++app.signIns;
  }
  clearSession();
  writeJSON(w, 200, {{"ok", true}});
}

void handleConnect(AppState& app, const Req& r, Resp& w) {
  const Json body = decodeBody(r);
  const auto acc = signedInAccount(app);
  if (!acc) {
    writeJSON(w, 401, {{"error", msgSignInFirst}});
    return;
  }
  const auto result = connectServer(app, *acc, stringMember(body, "id"));
  if (!result.status) {
    // A failure without a server means that the id led to none, hence 404; with a server, the
    // connection itself failed, hence 500.
    writeJSON(w, result.server ? 500 : 404, {{"error", result.status.error().message()}});
    return;
  }
  writeJSON(w, 200, {{"connected", true}, {"server", result.server->Name}, {"serverId", result.server->ID}});
}

void handleDisconnect(AppState& app, const Req&, Resp& w) {
  app.mainEngine->stop();
  writeJSON(w, 200, {{"connected", false}});
}

void handlePing(AppState& app, const Req&, Resp& w) {
  const auto acc = signedInAccount(app);
  if (!acc) {
    writeJSON(w, 401, {{"error", msgSignInFirst}});
    return;
  }
  // Starts as an object, so an account without servers answers {} and not null.
  Json latencies = Json::object();
  for (const auto& [id, ms] : pingAll(acc->Servers)) latencies[id] = ms;
  writeJSON(w, 200, {{"latencies", std::move(latencies)}});
}

void handleStats(AppState& app, const Req&, Resp& w) {
  writeJSON(w, 200, app.stats->currentStats().toJson());
}

void handleExitIP(AppState& app, const Req&, Resp& w) {
  ExitInfo info;
  // Without a connection nothing is looked up, and the answer carries the fields of a default
  // ExitInfo.
  if (app.mainEngine->snapshot()->connected) info = fetchExitInfo(app.exitServices);
  writeJSON(w, 200, {{"ip", info.ip}, {"city", info.city}, {"country", info.country}, {"cc", info.cc}});
}

void handleUpdateCheck(AppState&, const Req&, Resp& w) {
  writeOrderedJSON(w, 200, checkUpdate(programUpdateSource()).toJson());
}

void handleUpdateApply(AppState& app, const Req&, Resp& w) {
  // Checks again instead of relying on an earlier check request, so a run starts only if an update
  // is available now.
  const UpdateInfo info = checkUpdate(programUpdateSource());
  if (!info.Available) {
    writeJSON(w, 400, {{"error", "نسخهٔ جدیدی موجود نیست"}});
    return;
  }
  // A run already active is no failure: the page follows it through the progress.
  (void)startUpdate(updateProgress(), info, [&app](UpdateInfo fresh) {
    runUpdate(programUpdateSource(), updateProgress(), fresh, programInstallPlan(app));
  });
  writeJSON(w, 200, {{"started", true}});
}

void handleUpdateProgress(AppState&, const Req&, Resp& w) {
  writeJSON(w, 200, updateProgress().updateState());
}

void handleLogs(AppState&, const Req&, Resp& w) { writeJSON(w, 200, {{"lines", getLogs()}}); }

void handleDiag(AppState& app, const Req&, Resp& w) {
  const auto snap = app.mainEngine->snapshot();
  DiagInputs in;
  in.connected = snap->connected;
  in.serverName = snap->serverName;
  in.serverID = snap->serverID;
  in.bypass = app.prefs.getBypass();
  in.autoConnect = app.prefs.getAutoConnect();
  in.launchOnBoot = app.prefs.getLaunchOnBoot();
  in.workDir = app.workDir;
  writeJSON(w, 200, {{"text", buildDiag(in)}});
}

void handleBypass(AppState& app, const Req& r, Resp& w) {
  // Any method but POST only reads. A POST whose body lacks "on" switches bypass off.
  if (r.method == "POST") app.prefs.setBypass(boolField(decodeBody(r), "on"));
  writeJSON(w, 200, {{"bypass", app.prefs.getBypass()}});
}

void handlePref(AppState& app, const Req& r, Resp& w) {
  if (r.method == "POST") {
    const Json body = decodeBody(r);
    const std::string key = stringMember(body, "key");
    const bool on = boolField(body, "on");
    if (key == "bypass") {
      app.prefs.setBypass(on);
    } else if (key == "autoConnect") {
      app.prefs.setAutoConnect(on);
    } else if (key == "launchOnBoot") {
      app.prefs.setLaunchOnBoot(on);
    }
  }
  // An unknown key changes nothing and is no error; the answer shows all three settings as they
  // now stand.
  writeJSON(w, 200, prefsObject(app.prefs));
}

// Builds a handler that carries its own copy of the action name, so one function serves several
// routes.
std::function<void(AppState&, const Req&, Resp&)> handleWindowAction(std::string name) {
  return [name = std::move(name)](AppState&, const Req&, Resp& w) {
    windowAction(name);
    writeJSON(w, 200, {{"ok", true}});
  };
}

}  // namespace tv
