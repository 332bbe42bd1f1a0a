/*
 * Checks how anotherInstanceRunning decides whether a local HTTP address belongs to a running
 * instance. A loopback server plays the other side and records the requests, so both the verdict
 * and the traffic are compared. The probe reads the status first and sends the show request only
 * after an acceptable answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "guards/guards.h"
#include "net/http_client.h"
#include "support/local_server.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Filled by the server's handler and read by the test, hence the lock; get returns a copy.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(const net::HttpRequest& r) {
    std::lock_guard l(mu);
    seen.push_back(r.method + " " + r.path + " " + r.header("content-type").value_or("-") + " [" + r.body + "]");
  }
  std::vector<std::string> get() {
    std::lock_guard l(mu);
    return seen;
  }
};

TEST(SingleInstance, ProbeAsksTheRunningInstanceToShowItself) {
  net::initHttpClient();
  struct Case {
    int status;
    std::string body;
    bool running;
  } cases[] = {
      {200, R"({"version":"1.0.0","loggedIn":false})", true},
      {200, R"({"version":null})", true},  // the value does not matter
      {200, R"({"loggedIn":false})", false},
      {200, "not json", false},
      {200, R"(["version"])", false},
      {500, R"({"version":"1.0.0"})", false},
  };
  // "-" stands for no content type and "[]" for an empty body.
  const std::string probe = "GET /api/status - []";
  const std::string show = "POST /api/window/show application/json []";
  for (const auto& c : cases) {
    Recorder rec;
    test::LocalServer other([&](const net::HttpRequest& r, net::HttpResponse& w) {
      rec.add(r);
      // The case's status and body apply to the status path alone; the show request succeeds
      // regardless.
      w.status = r.path == "/api/status" ? c.status : 200;
      w.body = r.path == "/api/status" ? c.body : "{\"ok\":true}";
    });
    EXPECT_EQ(anotherInstanceRunning(other.base()), c.running) << c.body;
    // Whole lists rather than a literal appended to one: GCC 12 at -O3 takes that append for an
    // out-of-bounds copy (-Warray-bounds).
    const std::vector<std::string> want =
        c.running ? std::vector<std::string>{probe, show} : std::vector<std::string>{probe};
    // A rejected answer must leave just the probe, so a foreign server is never sent the POST.
    EXPECT_EQ(rec.get(), want) << c.body;
  }
}

TEST(SingleInstance, NothingListeningOrSilentMeansNoOtherInstance) {
  net::initHttpClient();
  auto l = net::listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const std::string addr = net::localAddress(*l);
  // Closing the listener first leaves a port that was just free, with nobody on it.
  l->close();
  EXPECT_FALSE(anotherInstanceRunning("http://" + addr));

  // A holder of the port that never answers costs at most the 1.5 s limit.
  test::LocalServer silent([](const net::HttpRequest&, net::HttpResponse& w) {
    // Sleeps past the limit, then sends a body with the version key, so a probe that waited for it
    // could report a running instance.
    std::this_thread::sleep_for(2s);
    w.body = R"({"version":"x"})";
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(anotherInstanceRunning(silent.base()));
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound rules out a probe that failed at once instead of waiting.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 2500ms);
}

}  // namespace
}  // namespace tv
