#pragma once
// The process-wide application state that every request handler receives.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "account/account.h"
#include "engine/engine.h"
#include "engine/exitip.h"
#include "engine/stats.h"
#include "persist/prefs.h"

namespace tv {

struct AppState {
  explicit AppState(std::string workFolder);

  const std::string workDir;
  Prefs prefs;

  std::mutex stateMu;  // guards the three members below and the account's raw profile
  std::shared_ptr<Account> currentAccount;
  std::shared_ptr<TarvelinClient> currentClient;
  bool restoring = false;
  // Raised by every sign-in and sign-out of the user: a restore of the saved sign-in that finds
  // it moved on was overtaken by the user, and its result is dropped.
  std::uint64_t signIns = 0;

  std::unique_ptr<Engine> mainEngine;  // set once before the server starts
  std::unique_ptr<TrafficStats> stats;  // reads mainEngine; set with it
  std::atomic<bool> uiAlive{false};
  ExitServices exitServices = buildExitServices();
};

}  // namespace tv
