// Connect and statistics figures of tarvelin-dev with the stand-in proxy core: the time from
// "/api/connect" to its answer, and "/api/stats" latency while connected. Runs in private
// network and mount namespaces against the fake service (needs root).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/fake_service.h"
#include "support/netns.h"

using namespace std::chrono;

namespace {

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace

int main() {
  const tv::test::TestCA& ca = tv::test::processCA();
  if (!tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  tv::test::FakeService service(ca);
  service.links = {"vless://0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e@127.0.0.1:9442?security=tls#A"};
  service.wgPeers = tv::Json::array({{{"server_name", "B"}, {"config", tv::test::wgConfigText(51820)}}}).dump();
  tv::test::AppHome h;
  auto app = h.start();
  int status = 0;
  h.call("POST", "/api/login", tv::Json({{"username", service.user}, {"password", service.pass}}).dump(), &status);
  if (status != 200) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }

  // Reconnecting the same server restarts the core without the switch pause, so every sample
  // is one whole start: document, config.json, spawn and the answer.
  std::vector<double> connectMs;
  for (int i = 0; i < 30; ++i) {
    const auto t0 = steady_clock::now();
    h.call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status);
    connectMs.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (status != 200) {
      std::fprintf(stderr, "connect failed\n");
      return 1;
    }
  }
  std::this_thread::sleep_for(milliseconds(300));  // the core's control API is listening
  std::vector<double> statsMs;
  for (int i = 0; i < 2000; ++i) {
    const auto t0 = steady_clock::now();
    const tv::Json s = h.call("GET", "/api/stats", "", &status);
    statsMs.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (status != 200 || s["connected"] != true) {
      std::fprintf(stderr, "stats failed\n");
      return 1;
    }
  }
  std::printf("/api/connect to answer (core restart, same server): p50 %.2f ms, p90 %.2f ms, max %.2f ms (%zu runs)\n",
              pct(connectMs, 0.5), pct(connectMs, 0.9), pct(connectMs, 1.0), connectMs.size());
  std::printf("/api/stats while connected (new connection each): p50 %.3f ms, p99 %.3f ms (%zu requests)\n",
              pct(statsMs, 0.5), pct(statsMs, 0.99), statsMs.size());
  h.call("POST", "/api/disconnect");
  app->signal(SIGTERM);
  app->wait(seconds(5));
  return 0;
}
