#include "engine/stats.h"

#include <limits>

#include "net/http_client.h"

namespace tv {
namespace {

// A member that is absent or null reads as 0; anything but a 64-bit integer fails.
bool readTotal(const Json& body, const char* key, std::int64_t& out) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return true;
  }
  return false;
}

// Bytes per second between two totals, truncated; 0 when the counter went backwards.
std::int64_t speed(std::int64_t now, std::int64_t before, double seconds) {
  const double v = (static_cast<double>(now) - static_cast<double>(before)) / seconds;
  if (!(v > 0)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

}  // namespace

ClashReading clashTotals(const ClashEndpoint& api) {
  // One client for the process: the page polls every 1.5 s, and a kept-alive connection to the
  // core saves a handshake per poll.
  static const auto* client = [] {
    net::HttpClientOptions options;
    options.timeout = clashTimeout;
    return new net::HttpClient(options);
  }();
  net::HttpRequestSpec req;
  req.url = "http://" + api.address + "/connections";
  req.headers.emplace_back("Authorization", "Bearer " + api.secret);
  const auto reply = client->send(req);
  if (!reply) return {};
  // Any other status is read like the core's answer, but a refusal of our secret carries an
  // error body, not totals.
  if (reply->status == 401 || reply->status == 403) return {};
  const auto body = parseJson(reply->body);
  if (!body || !body->is_object()) return {};
  ClashReading r;
  if (!readTotal(*body, "uploadTotal", r.up) || !readTotal(*body, "downloadTotal", r.down))
    return {};
  r.ok = true;
  return r;
}

Json StatsObject::toJson() const {
  return {{"connected", connected},
          {"up", up},
          {"down", down},
          {"upSpeed", upSpeed},
          {"downSpeed", downSpeed}};
}

StatsObject TrafficStats::currentStats() {
  const auto snap = src_.snapshot();
  if (!snap || !snap->connected) {
    std::lock_guard lock(statsMu);
    baseline_ = SpeedBaseline{};
    return {};
  }

  // Read before statsMu is taken, so a slow control API never holds it.
  TrafficTotals totals;
  if (auto tunnel = src_.tunnelCounters ? src_.tunnelCounters() : std::nullopt) {
    totals = *tunnel;
  } else if (src_.coreTotals) {
    const ClashReading r = src_.coreTotals();
    totals = {r.up, r.down};
  }

  std::lock_guard lock(statsMu);
  auto& b = baseline_;
  const auto now = src_.now();
  if (snap->serverID != b.serverID) {
    b = SpeedBaseline{};  // a new connection: seeded below
    b.serverID = snap->serverID;
  }
  if (!b.prevTime) {
    b.prev = totals;
    b.prevTime = now;
  } else {
    const double elapsed = std::chrono::duration<double>(now - *b.prevTime).count();
    if (elapsed >= 0.5) {
      b.upSpeed = speed(totals.up, b.prev.up, elapsed);
      b.downSpeed = speed(totals.down, b.prev.down, elapsed);
      b.prev = totals;
      b.prevTime = now;
    }
  }
  return {true, totals.up, totals.down, b.upSpeed, b.downSpeed};
}

}  // namespace tv
