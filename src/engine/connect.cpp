/*
 * Finds the account's server by id, stops a connection to a different server, then starts either
 * the Cisco tunnel or the core with a config built for the protocol; the id is remembered only
 * after success. At startup the remembered server is used if the account still lists it, otherwise
 * the one with the lowest latency.
 */
#include "engine/connect.h"

#include <thread>

#include "base/user_errors.h"
#include "logging/log.h"
#include "proxy/config.h"

namespace tv {

ConnectResult connectServerID(ConnectDeps& deps, const Account& account, const std::string& id) {
  const Server* server = nullptr;
  for (const auto& s : account.Servers) {
    if (s.ID == id) {
      server = &s;
      break;
    }
  }
  if (!server) return {nullptr, userError(ErrorKind::ServerNotFound)};

  // For the same id there is no early stop or pause: the engine's start calls stop the running
  // connection themselves.
  if (const auto snap = deps.engine.snapshot(); snap->connected && snap->serverID != id) {
    logf("قطع کاملِ سرور قبلی پیش از اتصال جدید…");
    deps.engine.stop();
    std::this_thread::sleep_for(deps.switchPause);
  }
  logf("اتصال به «%s» (%s)…", server->Name, server->Protocol);

  if (server->Protocol == "cisco") {
    // User and password fall back separately, so a server with only OcUser set is paired with the
    // account's password.
    const std::string& user = server->OcUser.empty() ? account.Username : server->OcUser;
    const std::string& pass = server->OcPass.empty() ? account.Password : server->OcPass;
    // Generation 0 marks a new connect, not a reconnection: it cancels a pending sign-in and skips
    // the stale-generation check.
    Status st = deps.engine.startCiscoConn(server->OcHost, user, pass, id, server->Name, 0);
    if (!st) {
      logf("خطای Cisco: %v", st.error());
      return {server, st};
    }
    logf("متصل شد: %s", server->Name);
    deps.prefs.setLastServer(id);
    return {server, {}};
  }

  // The core logs at its warning level to its own output, which the engine keeps in box.log.
  const bool bypass = deps.prefs.getBypass();
  // Result needs an initial value; each branch that goes on replaces it.
  Result<CoreConfig> config = Error("");
  if (server->Protocol == "wireguard") {
    config = configForWireguard(server->WgConf, "", bypass);
  } else if (!server->Outbound.is_object()) {
    return {server, userError(ErrorKind::ServerUnsupported)};
  } else {
    config = configForOutbound(server->Outbound, "", bypass);
  }
  Status st = config ? deps.engine.start(config->doc, id, server->Name) : Status(config.error());
  if (!st) {
    logf("خطای موتور: %v", st.error());
    return {server, userError(ErrorKind::CoreStartFailed, st.error())};
  }
  logf("متصل شد: %s", server->Name);
  deps.prefs.setLastServer(id);
  return {server, {}};
}

std::string fastestServerID(const ConnectDeps& deps, const std::vector<Server>& servers) {
  std::string best;
  long long bestMs = 0;
  for (const auto& [id, ms] : deps.ping(servers)) {
    if (ms < 0) continue;
    // The empty id marks the first candidate, since bestMs starts at 0. Of 40, 25, 25 the first 25
    // wins.
    if (best.empty() || ms < bestMs) {
      best = id;
      bestMs = ms;
    }
  }
  return best;
}

void autoConnectStartup(ConnectDeps& deps, const Account& account) {
  if (deps.engine.snapshot()->connected) return;
  std::string id = deps.prefs.getLastServer();
  bool known = false;
  for (const auto& s : account.Servers) known = known || (!id.empty() && s.ID == id);
  if (!known) id = fastestServerID(deps, account.Servers);
  if (id.empty()) return;
  logf("اتصال خودکار هنگام شروع…");
  if (auto r = connectServerID(deps, account, id); !r.status) {
    logf("اتصال خودکار ناموفق: %v", r.status.error());
  }
}

}  // namespace tv
