#pragma once
// The one connection engine. Readers (status, statistics, diagnostics) take the published
// snapshot without waiting for the engine.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tv {

struct EngSnap {
  bool connected = false;
  std::string serverID;
  std::string serverName;
};

class Engine {
 public:
  Engine();
  virtual ~Engine() = default;

  std::shared_ptr<const EngSnap> snapshot() const { return snap_.load(); }
  // A manual stop: ends the running connection and any pending reconnection.
  virtual void stop();

 protected:
  void publish(EngSnap s) { snap_.store(std::make_shared<const EngSnap>(std::move(s))); }
  std::mutex mu;

 private:
  std::atomic<std::shared_ptr<const EngSnap>> snap_;
};

std::unique_ptr<Engine> newEngine();

}  // namespace tv
