// Sign-in and latency probing under the conditions they are built for:
//  - sign-in when one base URL answers after 50 ms and the other four never answer: the token
//    phase must end within 100 ms of that answer;
//  - pingAll over 500 servers that never answer: at most 4.3 s wall time; peak memory reported.
// Everything runs on loopback against the test fakes. Exit status 1 when a target is missed.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "account/ping.h"
#include "account/tarvelin_client.h"
#include "net/http_client.h"
#include "support/https_fake.h"
#include "support/tcp_fakes.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tv::test::FakeReply;
using tv::test::FakeRequest;
using tv::test::HttpsFake;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The value is the process's high-water mark, which Linux gives in KiB. It never falls, so two
// readings differ only when the work between them pushed past every earlier peak.
long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

bool pingBench() {
  tv::test::UnansweredPort silent;
  std::vector<tv::Server> servers(500);
  // All 500 entries point at the same silent port and differ only in their ID.
  for (std::size_t i = 0; i < servers.size(); ++i) {
    servers[i].ID = "cisco-" + std::to_string(i);
    servers[i].Protocol = "cisco";
    servers[i].OcHost = "127.0.0.1:" + std::to_string(silent.port());
  }
  const long before = peakRssKiB();
  const auto start = Clock::now();
  const tv::Latencies table = tv::pingAll(servers);
  const double wall = msSince(start);
  const long after = peakRssKiB();
  // all_of is also true for an empty table, so the verdict below needs the size comparison as
  // well: 500 entries, each -1.
  const bool allFailed =
      std::all_of(table.begin(), table.end(), [](const auto& e) { return e.second == -1; });
  const bool ok = wall <= 4300 && table.size() == servers.size() && allFailed;
  std::printf(
      "pingAll: %zu servers that never answer: wall %.0f ms (target <= 4300), peak RSS %.1f MiB"
      " (%.1f MiB before) -> %s\n",
      servers.size(), wall, after / 1024.0, before / 1024.0, ok ? "ok" : "MISSED");
  return ok;
}

// fastIndex picks which of the five base URLs answers and must be below 5, as it indexes
// apiBaseURLs unchecked.
bool signInBench(std::size_t fastIndex) {
  tv::test::TestCA ca;
  std::vector<std::unique_ptr<HttpsFake>> apis;
  tv::TarvelinClientConfig cfg;
  for (std::size_t i = 0; i < 5; ++i) {
    apis.push_back(std::make_unique<HttpsFake>(ca));
    if (i == fastIndex) {
      // Only the login path carries the 50 ms delay. Other requests to this fake get an empty
      // object at once, so they add little to the whole-login time.
      apis[i]->on("/api/auth/login", [](const FakeRequest&) {
        FakeReply r = FakeReply::json(200, R"({"token":"bench"})");
        r.delay = 50ms;
        return r;
      });
      apis[i]->onAny([](const FakeRequest&) { return FakeReply::json(200, "{}"); });
    } else {
      apis[i]->onAny([](const FakeRequest&) { return FakeReply::hang(); });
    }
    cfg.apiBaseURLs.push_back(apis[i]->url("/api"));
  }
  // Profile requests go to the answering fake alone; at one of the others they would hang.
  cfg.profileBaseURLs = {cfg.apiBaseURLs[fastIndex]};
  cfg.transport.extraCAPem = ca.certPem();

  std::vector<double> runs;
  for (int i = 0; i < 15; ++i) {
    // A new client for each run, so that no run can profit from what an earlier client object
    // kept.
    tv::TarvelinClient client(cfg);
    const auto start = Clock::now();
    auto won = client.signIn("user", "password");
    runs.push_back(msSince(start));
    if (!won || won->base != cfg.apiBaseURLs[fastIndex]) {
      std::printf("sign-in: wrong outcome\n");
      return false;
    }
  }
  tv::TarvelinClient client(cfg);
  const auto start = Clock::now();
  const bool loggedIn = client.login("user", "password").ok();
  const double whole = msSince(start);
  std::sort(runs.begin(), runs.end());
  const double median = runs[runs.size() / 2], worst = runs.back();
  // The slowest run decides, not the median: with the 50 ms delay, 100 ms remain for everything
  // else, and one run of 151 ms out of 15 misses the target.
  const bool ok = loggedIn && worst <= 150;
  std::printf(
      "sign-in, base URL %zu answers after 50 ms, four never: token phase min %.1f / median %.1f / "
      "max %.1f ms over %zu runs (target <= 150 ms); whole login incl. profile and catalogue %.1f "
      "ms"
      " -> %s\n",
      fastIndex + 1, runs.front(), median, worst, runs.size(), whole, ok ? "ok" : "MISSED");
  // The fakes stop first, then the sign-in attempts still under way get up to 10 s to end before
  // the next round starts.
  for (auto& f : apis) f->stop();
  tv::waitSignInAttempts(10s);
  return ok;
}

}  // namespace

// pingBench runs first, so its peak memory reading is not hidden by a higher peak from the sign-in
// rounds.
int main() {
  tv::net::initHttpClient();
  bool ok = pingBench();
  // signInBench stands left of && so that it runs even after an earlier miss. The answering URL is
  // the first, third and fifth in turn.
  for (std::size_t fast : {0u, 2u, 4u}) ok = signInBench(fast) && ok;
  return ok ? 0 : 1;
}
