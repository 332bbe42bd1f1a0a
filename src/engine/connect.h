#pragma once
// Turns "connect this account to that server" into engine calls, by protocol.
#include <functional>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/ping.h"
#include "base/error.h"
#include "engine/engine.h"
#include "persist/prefs.h"

namespace tv {

struct ConnectDeps {
  Engine& engine;
  Prefs& prefs;
  // Probes servers for the automatic choice; pingAll in the program.
  std::function<Latencies(const std::vector<Server>&)> ping =
      [](const std::vector<Server>& servers) { return pingAll(servers); };
  // The pause between stopping one server and starting another.
  std::chrono::milliseconds switchPause{1200};
};

struct ConnectResult {
  const Server* server = nullptr;  // null only when no server of the account has the id
  Status status;
};

// Returns when the connection is up or has failed.
ConnectResult connectServerID(ConnectDeps& deps, const Account& account, const std::string& id);
// The automatic connection after the saved sign-in was restored at start.
void autoConnectStartup(ConnectDeps& deps, const Account& account);
// The id of the server with the smallest measured latency; "" when none answered.
std::string fastestServerID(const ConnectDeps& deps, const std::vector<Server>& servers);

}  // namespace tv
