#pragma once
// The background refresh of the signed-in subscriber's profile.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "account/account.h"
#include "app/app_state.h"

namespace tv {

// Keeps the signed-in account's profile fresh: at most one refresh in flight, at most one started
// per 10 s, and a result that arrives after a sign-out or a new sign-in is dropped. Its two values
// are read and written under the application's stateMu.
class ProfileRefresher {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProfileRefresher(Now now = std::chrono::steady_clock::now);
  ~ProfileRefresher();  // waits for a refresh in flight
  ProfileRefresher(const ProfileRefresher&) = delete;
  ProfileRefresher& operator=(const ProfileRefresher&) = delete;

  // Returns at once; when due, fetches the profile in the background and replaces account->Raw
  // under app.stateMu. Must be called without holding app.stateMu.
  void maybeRefreshMe(AppState& app, const std::shared_ptr<Account>& account);
  // Waits for the refresh in flight, if any.
  void wait();

 private:
  Now now_;
  bool meRefreshing_ = false;                                           // under AppState::stateMu
  std::optional<std::chrono::steady_clock::time_point> lastMeRefresh_;  // under stateMu
  std::mutex taskMu_;
  std::thread task_;  // under taskMu_
};

// The process-wide refresher, for the status handler.
void maybeRefreshMe(AppState& app, const std::shared_ptr<Account>& account);

}  // namespace tv
