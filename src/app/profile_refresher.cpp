/*
 * Starts a background thread that fetches the signed-in profile. The checks and flag changes
 * happen under the application's stateMu, the fetch runs with no lock held, and its result is
 * stored under stateMu again. A second mutex guards the thread object.
 */
#include "app/profile_refresher.h"

#include "account/tarvelin_client.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

constexpr auto kRefreshInterval = 10s;

}  // namespace

ProfileRefresher::ProfileRefresher(Now now) : now_(std::move(now)) {}

ProfileRefresher::~ProfileRefresher() { wait(); }

void ProfileRefresher::wait() {
  // The task takes stateMu before it ends, so a caller already holding that lock would deadlock in
  // this join.
  std::lock_guard lock(taskMu_);
  if (task_.joinable()) task_.join();
}

void ProfileRefresher::maybeRefreshMe(AppState& app, const std::shared_ptr<Account>& account) {
  if (!account) return;
  std::shared_ptr<TarvelinClient> client;
  std::string token;
  {
    std::lock_guard lock(app.stateMu);
    const auto now = now_();
    if (!app.currentClient || meRefreshing_ ||
        (lastMeRefresh_ && now - *lastMeRefresh_ < kRefreshInterval)) {
      return;
    }
    meRefreshing_ = true;
    // Counted from the start, so a fetch that fails after 3 s is retried 7 s later at the
    // earliest.
    lastMeRefresh_ = now;
    token = account->Token;
    client = app.currentClient;
  }
  std::lock_guard lock(taskMu_);
  if (task_.joinable()) task_.join();  // the previous refresh has cleared its flag: ends at once
  task_ = std::thread([this, &app, account, client = std::move(client), token = std::move(token)] {
    Json profile = client->fetchMe(token);
    std::lock_guard stateLock(app.stateMu);
    if (profile.is_object() && !profile.empty() && app.currentAccount == account) {
      account->Raw = std::move(profile);
    }
    meRefreshing_ = false;
  });
}

void maybeRefreshMe(AppState& app, const std::shared_ptr<Account>& account) {
  static auto* refresher = new ProfileRefresher;  // never destroyed: the process ends without it
  refresher->maybeRefreshMe(app, account);
}

}  // namespace tv
