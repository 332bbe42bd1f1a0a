/*
 * Checks how upload and download totals are fetched over HTTP from a control API and turned into
 * per-second speeds. The first tests call clashTotals directly against a loopback server running
 * on its own thread, with a mutex guarding the canned reply. The later ones poll one TrafficStats
 * object whose snapshot, tunnel counters, core reading and clock come from callbacks over fixture
 * members. Those members must be set before currentStats is called, and the order of polls
 * matters, because a speed is measured against the baseline an earlier poll left.
 */
#include "engine/stats.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/http_server.h"
#include "net/socket.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// The core's control API on an ephemeral loopback port: answers GET /connections with the body
// it is given, and refuses a request without the right bearer secret as the core does.
class FakeController {
 public:
  // If listening fails, the test is marked failed, address_ stays empty and no thread starts,
  // which is why the destructor checks joinable.
  explicit FakeController(std::string secret)
      : secret_(std::move(secret)), server_([this](const auto& rq, auto& rs) { handle(rq, rs); }) {
    net::initSockets();
    auto l = net::listenTCP("127.0.0.1", 0);
    if (!l) {
      ADD_FAILURE() << l.error().message();
      return;
    }
    // Must be read before the listener is moved into the server thread.
    address_ = net::localAddress(*l);
    thread_ =
        std::thread([this, l = std::move(*l)]() mutable { (void)server_.serve(std::move(l)); });
  }
  ~FakeController() {
    // serve runs on thread_, so it has to be told to stop before the join waits for it.
    server_.shutdown();
    if (thread_.joinable()) thread_.join();
  }

  const std::string& address() const { return address_; }
  void reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  void totals(std::int64_t up, std::int64_t down) {
    reply(
        200,
        Json{{"uploadTotal", up}, {"downloadTotal", down}, {"connections", Json::array()}}.dump());
  }
  int hits() const { return hits_.load(); }
  std::string lastRequest() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  // Requests are counted and recorded before the secret is checked, so refused ones show up in
  // hits and lastRequest too.
  void handle(const net::HttpRequest& rq, net::HttpResponse& rs) {
    ++hits_;
    std::lock_guard lock(mu_);
    last_ = rq.method + " " + rq.target + " " + rq.header("authorization").value_or("(none)");
    // A missing header is an empty optional, which never equals the expected string, so it also
    // gets the 401.
    if (rq.header("authorization") != "Bearer " + secret_) {
      rs.status = 401;
      rs.body = R"({"message":"Unauthorized"})";
      return;
    }
    rs.status = status_;
    rs.body = body_;
  }

  const std::string secret_;
  // Guards status_, body_ and last_, which the test thread and the server share; hits_ is atomic
  // instead.
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string last_;
  std::atomic<int> hits_{0};
  // Declared after the state that handle uses, so it is built after that state and destroyed
  // before it.
  net::HttpServer server_;
  std::thread thread_;
  std::string address_;
};

// An address on which nobody listens any more.
std::string closedAddress() {
  net::initSockets();
  auto l = net::listenTCP("127.0.0.1", 0);
  if (!l) return "127.0.0.1:1";
  return net::localAddress(*l);  // closed when l goes out of scope
}

TEST(ClashTotals, ReadsTheTotalsWithTheBearerSecret) {
  FakeController ctl("s3cret");
  ctl.totals(12, 34);
  const ClashReading r = clashTotals({ctl.address(), "s3cret"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.up, 12);
  EXPECT_EQ(r.down, 34);
  EXPECT_EQ(ctl.lastRequest(), "GET /connections Bearer s3cret");
}

// A failed reading must be zero on both sides: with a fractional upload, the valid download of 1
// is dropped too. The value 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour
// through floating point would show.
TEST(ClashTotals, Answers) {
  struct Case {
    const char* name;
    // What the client sends; the controller expects "s3cret" throughout. A wrong one gets the 401,
    // whose body is a JSON object without totals, yet the reading must fail, unlike the 500 whose
    // body decodes.
    std::string secret;
    int status;
    std::string body;
    bool ok;
    std::int64_t up, down;
  } cases[] = {
      {"wrong secret", "guess", 200, R"({"uploadTotal": 1, "downloadTotal": 2})", false, 0, 0},
      {"other status, body decodes", "s3cret", 500, R"({"uploadTotal": 1, "downloadTotal": 2})",
       true, 1, 2},
      {"missing totals read as 0", "s3cret", 200, R"({"connections": []})", true, 0, 0},
      {"full 64-bit range", "s3cret", 200,
       R"({"uploadTotal": 9007199254740993, "downloadTotal": 9223372036854775807})", true,
       9007199254740993LL, 9223372036854775807LL},
      {"beyond 64 bits", "s3cret", 200,
       R"({"uploadTotal": 9223372036854775808, "downloadTotal": 1})", false, 0, 0},
      {"fraction", "s3cret", 200, R"({"uploadTotal": 1.5, "downloadTotal": 1})", false, 0, 0},
      {"text number", "s3cret", 200, R"({"uploadTotal": 1, "downloadTotal": "2"})", false, 0, 0},
      {"not an object", "s3cret", 200, R"([1, 2])", false, 0, 0},
      {"not JSON", "s3cret", 200, "<html>busy</html>", false, 0, 0},
      {"empty body", "s3cret", 200, "", false, 0, 0},
  };
  FakeController ctl("s3cret");
  for (const auto& c : cases) {
    ctl.reply(c.status, c.body);
    const ClashReading r = clashTotals({ctl.address(), c.secret});
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.up, c.up) << c.name;
    EXPECT_EQ(r.down, c.down) << c.name;
  }
}

TEST(ClashTotals, ControllerDown) {
  const ClashReading r = clashTotals({closedAddress(), "s3cret"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.up, 0);
  EXPECT_EQ(r.down, 0);
}

TEST(ClashTotals, SilentControllerIsGivenUpAfterTheTimeLimit) {
  net::initSockets();
  // The listener has to outlive the call: once closed, connections would be refused and the
  // reading would fail early.
  auto l = net::listenTCP("127.0.0.1", 0);  // connections queue up but are never answered
  ASSERT_TRUE(l.ok());
  const auto start = std::chrono::steady_clock::now();
  const ClashReading r = clashTotals({net::localAddress(*l), "s3cret"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok);
  // The lower bound tells a real wait from an immediate failure, with 100 ms of slack.
  EXPECT_GE(took, clashTimeout - 100ms);
  EXPECT_LT(took, clashTimeout + 2s);
}

// A poll sequence against a fake controller, a test clock and a settable engine snapshot.
class TrafficStatsTest : public ::testing::Test {
 protected:
  // Comes before coreAddress, whose initialiser asks it for its address.
  FakeController ctl{"s3cret"};
  std::shared_ptr<const EngSnap> snap = std::make_shared<const EngSnap>();
  std::optional<TrafficTotals> tunnel;
  // Kept apart from ctl so that a test can point the reader at a dead address and back again.
  std::string coreAddress = ctl.address();
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  // The callbacks read the members when called, so assigning snap, tunnel or now takes effect at
  // the next poll.
  TrafficStats stats{{
      [this] { return snap; },
      [this] { return tunnel; },
      [this] {
        return clashTotals({coreAddress, "s3cret"});
      },
      [this] { return now; },
  }};

  // Makes a new snapshot object even for an unchanged id; PollSequence relies on the baseline
  // surviving that.
  void connectTo(const std::string& id) {
    snap = std::make_shared<const EngSnap>(EngSnap{true, id, "n-" + id, "s3cret", nullptr});
  }
  // The server id and name are carried over from the old snapshot, so only the connected flag
  // tells that the connection is gone.
  void disconnect() {
    snap = std::make_shared<const EngSnap>(EngSnap{false, snap->serverID, snap->serverName, "", nullptr});
  }
};

// The steps build on each other. After the baseline of 3000 up, a poll 0.3 s later repeats the old
// speeds and leaves the baseline alone; 0.6 s after it, 4800 gives 1800 / 0.6 = 3000. In the last
// step, 3001 bytes in 1.5 s is 2000.67, reported as 2000.
TEST_F(TrafficStatsTest, PollSequence) {
  struct Step {
    const char* note;
    int advanceMs;
    const char* server;     // nullptr: the engine is not connected
    std::int64_t up, down;  // what the core reports
    StatsObject want;
  } steps[] = {
      // clang-format off
      {"not connected: zeros whatever the core says", 0, nullptr, 500, 500, {false, 0, 0, 0, 0}},
      {"first poll of a connection", 0, "v2ray-1", 1000, 5000, {true, 1000, 5000, 0, 0}},
      {"one second later", 1000, "v2ray-1", 3000, 15000, {true, 3000, 15000, 2000, 10000}},
      {"0.3 s later: speeds repeated", 300, "v2ray-1", 3600, 16000, {true, 3600, 16000, 2000, 10000}},
      {"measured from the last baseline", 300, "v2ray-1", 4800, 18000, {true, 4800, 18000, 3000, 5000}},
      {"core restarted: upload went backwards", 1000, "v2ray-1", 2000, 20000, {true, 2000, 20000, 0, 2000}},
      {"baseline moved to the new totals", 1000, "v2ray-1", 2500, 20000, {true, 2500, 20000, 500, 0}},
      {"another server, soon after", 300, "wg-2", 30000, 40000, {true, 30000, 40000, 0, 0}},
      {"its first speeds", 1000, "wg-2", 31000, 41200, {true, 31000, 41200, 1000, 1200}},
      {"dropped", 1000, nullptr, 9999, 9999, {false, 0, 0, 0, 0}},
      {"same server again starts afresh", 0, "wg-2", 5000, 5000, {true, 5000, 5000, 0, 0}},
      {"speeds are truncated", 1500, "wg-2", 8001, 6501, {true, 8001, 6501, 2000, 1000}},
      // clang-format on
  };
  for (const auto& s : steps) {
    now += std::chrono::milliseconds(s.advanceMs);
    if (s.server) {
      connectTo(s.server);
    } else {
      disconnect();
    }
    ctl.totals(s.up, s.down);
    const StatsObject got = stats.currentStats();
    // Comparing the JSON forms checks all five fields at once.
    EXPECT_EQ(got.toJson(), s.want.toJson()) << s.note;
  }
}

TEST_F(TrafficStatsTest, ControllerDownReportsZeroTotals) {
  connectTo("v2ray-1");
  ctl.totals(4000, 8000);
  EXPECT_EQ(stats.currentStats().toJson(), (StatsObject{true, 4000, 8000, 0, 0}).toJson());
  now += 1s;
  EXPECT_EQ(stats.currentStats().toJson(), (StatsObject{true, 4000, 8000, 0, 0}).toJson());

  // The engine still counts as connected here; the failed reading shows as zero totals, and the
  // speeds do not go negative.
  coreAddress = closedAddress();
  now += 1s;
  EXPECT_EQ(stats.currentStats().toJson(), (StatsObject{true, 0, 0, 0, 0}).toJson());

  // The next good reading is measured against that zero.
  coreAddress = ctl.address();
  // 1000 and 3000 bytes above zero in one second give speeds equal to the totals.
  ctl.totals(1000, 3000);
  now += 1s;
  EXPECT_EQ(stats.currentStats().toJson(), (StatsObject{true, 1000, 3000, 1000, 3000}).toJson());
}

TEST_F(TrafficStatsTest, TunnelCountersTakePrecedenceOverTheCore) {
  ctl.totals(777, 777);
  connectTo("cisco-1");
  tunnel = TrafficTotals{10, 20};
  EXPECT_EQ(stats.currentStats().toJson(), (StatsObject{true, 10, 20, 0, 0}).toJson());
  // 1000 more up and 4000 more down over 2 s make 500 and 2000 per second.
  tunnel = TrafficTotals{1010, 4020};
  now += 2s;
  EXPECT_EQ(stats.currentStats().toJson(), (StatsObject{true, 1010, 4020, 500, 2000}).toJson());
  // The core must not even be asked while tunnel counters exist.
  EXPECT_EQ(ctl.hits(), 0);
}

// Pins the key names, so a renamed, missing or extra key fails.
TEST(StatsObject, JsonKeys) {
  EXPECT_EQ(
      (StatsObject{true, 1, 2, 3, 4}).toJson(),
      Json::parse(R"({"connected": true, "up": 1, "down": 2, "upSpeed": 3, "downSpeed": 4})"));
}

}  // namespace
}  // namespace tv
