#pragma once
// Whole writes of a stream taking turns: a write keeps its turn until its last byte is out, so the
// bytes of two writers never mix. A flag and a condition variable rather than a timed mutex, whose
// timed locking the thread sanitizer cannot follow.
#include <condition_variable>
#include <mutex>

#include "net/tls_stream.h"

namespace tv::net {

class WriteTurns {
 public:
  // One turn, given back when it goes out of scope.
  class Turn {
   public:
    explicit Turn(WriteTurns& turns) : t_(turns) {}
    ~Turn() {
      if (!held_) return;
      {
        std::lock_guard lock(t_.mu_);
        t_.writing_ = false;
      }
      t_.cv_.notify_one();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // Waits for the turn until the deadline (time_point::min() only tries); false when not had.
    bool take(StreamClock::time_point deadline) {
      std::unique_lock lock(t_.mu_);
      if (!t_.cv_.wait_until(lock, deadline, [&] { return !t_.writing_; })) return false;
      t_.writing_ = held_ = true;
      return true;
    }

   private:
    WriteTurns& t_;
    bool held_ = false;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool writing_ = false;  // a write has its turn; guarded by mu_
};

}  // namespace tv::net
