#pragma once
// Traffic totals and speeds of the current connection, as "/api/stats" reports them. The totals
// come from the proxy core's control API or, for the built-in Cisco tunnel, from the session's
// byte counters; the speeds are measured between polls against one baseline per process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "engine/engine.h"

namespace tv {

struct TrafficTotals {
  std::int64_t up = 0;
  std::int64_t down = 0;
};

// What the core's control API answered; zeros and ok false on any failure.
struct ClashReading {
  std::int64_t up = 0;
  std::int64_t down = 0;
  bool ok = false;
};

// Where and how to reach the core's control API.
struct ClashEndpoint {
  std::string address;  // host:port; the product's is clashController()
  std::string secret;   // the bearer secret of the running core's document
};

inline constexpr std::chrono::milliseconds clashTimeout{2000};

// GET /connections and read "uploadTotal" and "downloadTotal".
ClashReading clashTotals(const ClashEndpoint& api);

// The body of "/api/stats".
struct StatsObject {
  bool connected = false;
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::int64_t upSpeed = 0;
  std::int64_t downSpeed = 0;

  Json toJson() const;
};

class TrafficStats {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Sources {
    std::function<std::shared_ptr<const EngSnap>()> snapshot;
    // The running Cisco tunnel's counters; nullopt when the engine runs no tunnel. Must not wait
    // for the engine's mu, which a Cisco sign-in holds for up to a minute.
    std::function<std::optional<TrafficTotals>()> tunnelCounters;
    // The proxy core's totals (clashTotals with the running core's endpoint).
    std::function<ClashReading()> coreTotals;
    Clock now = [] { return std::chrono::steady_clock::now(); };
  };

  explicit TrafficStats(Sources sources) : src_(std::move(sources)) {}

  StatsObject currentStats();

 private:
  struct SpeedBaseline {
    std::string serverID;
    TrafficTotals prev;
    std::optional<std::chrono::steady_clock::time_point> prevTime;
    std::int64_t upSpeed = 0;
    std::int64_t downSpeed = 0;
  };

  Sources src_;
  std::mutex statsMu;  // guards baseline_
  SpeedBaseline baseline_;
};

}  // namespace tv
