#pragma once
// The bookkeeping behind CancelToken, shared by the HTTP client's backends: a request registers
// how to wake its blocked call, and cancel() wakes every request registered at that moment.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "net/cancel_token.h"

namespace tv::net {

struct CancelToken::State {
  std::mutex mu;
  bool cancelled = false;
  std::map<std::uint64_t, std::function<void()>> wakers;  // called under mu, at most once each
  std::uint64_t nextId = 0;
};

// Registers wake with the request's token (if any) for the lifetime of the watch.
class CancelWatch {
 public:
  CancelWatch(const std::optional<CancelToken>& token, std::function<void()> wake);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  bool cancelled() const;

 private:
  CancelToken::State* state_ = nullptr;
  std::uint64_t id_ = 0;
};

}  // namespace tv::net
