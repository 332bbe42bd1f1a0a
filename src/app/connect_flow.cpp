/*
 * Ties the engine to the application state: the engine is built here, stored in the state, read by
 * the statistics and lent to the connect calls together with the preferences. startEngine has to
 * run before those calls, since depsOf dereferences mainEngine.
 */
#include "app/connect_flow.h"

#include "base/workdir.h"
#include "cisco/built_in.h"
#include "engine/payload.h"
#include "proxy/config.h"

namespace tv {
namespace {

ConnectDeps depsOf(AppState& app) { return ConnectDeps{*app.mainEngine, app.prefs}; }

}  // namespace

std::unique_ptr<Engine> newEngine() {
  EngineOptions options;
  options.dir = workDir();
  options.corePath = [] { return singBoxPath(); };
  options.coreImage = [] { return singBoxImage(); };
  options.cisco = builtInCiscoOps();
  return newEngine(std::move(options));
}

void startEngine(AppState& app, std::unique_ptr<Engine> engine) {
  app.mainEngine = std::move(engine);
  // The sources below keep this bare pointer, so mainEngine must not be replaced while stats is in
  // use.
  Engine* e = app.mainEngine.get();
  TrafficStats::Sources src;
  src.snapshot = [e] { return e->snapshot(); };
  src.tunnelCounters = [e]() -> std::optional<TrafficTotals> {
    auto tunnel = e->currentTunnel();  // from the snapshot: never waits for the engine
    if (!tunnel) return std::nullopt;
    const auto [up, down] = tunnel->Counters();
    return TrafficTotals{up, down};
  };
  // The secret is read from the snapshot at each call, so a changed one is picked up without
  // rebuilding the statistics.
  src.coreTotals = [e] { return clashTotals({clashController(), e->snapshot()->controlSecret}); };
  app.stats = std::make_unique<TrafficStats>(std::move(src));
}

ConnectResult connectServer(AppState& app, const Account& account, const std::string& id) {
  ConnectDeps deps = depsOf(app);
  return connectServerID(deps, account, id);
}

void autoConnect(AppState& app, const Account& account) {
  ConnectDeps deps = depsOf(app);
  autoConnectStartup(deps, account);
}

}  // namespace tv
