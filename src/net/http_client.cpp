// The parts of the HTTP client that do not depend on the backend.
#include "net/http_client.h"

#include "net/cancel_watch.h"

namespace tv::net {

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::lock_guard lock(state_->mu);
  // A repeated cancel stops here, which keeps every waker to one call at most.
  if (state_->cancelled) return;
  state_->cancelled = true;
  // Runs with mu held: a waker that asks this token for its state or destroys one of its watches
  // would deadlock.
  for (auto& [id, wake] : state_->wakers) wake();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

CancelWatch::CancelWatch(const std::optional<CancelToken>& token, std::function<void()> wake) {
  if (!token) return;
  // A plain pointer: the token must outlive the watch.
  state_ = token->state().get();
  std::lock_guard lock(state_->mu);
  id_ = state_->nextId++;
  // On a token already cancelled this wake is never called, so the owner must check cancelled()
  // after construction.
  state_->wakers.emplace(id_, std::move(wake));
}

CancelWatch::~CancelWatch() {
  if (!state_) return;
  // Waits for a cancel() in progress; afterwards wake cannot run, and what it captured may go
  // away.
  std::lock_guard lock(state_->mu);
  state_->wakers.erase(id_);
}

bool CancelWatch::cancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // An exact comparison, so name must be given in lower case.
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpReply::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (k == name) out.push_back(v);
  }
  return out;
}

}  // namespace tv::net
