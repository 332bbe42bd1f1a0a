#pragma once
#include <memory>

namespace tv::net {

// Cancels requests and TLS dials from another thread. One token may serve many of them; once
// cancelled it stays cancelled, and every one that uses it ends at once with an error.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tv::net
