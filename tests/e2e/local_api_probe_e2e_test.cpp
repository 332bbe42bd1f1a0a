// The local API probed as an attacker would, against the real tarvelin-dev: slow senders,
// requests that another site makes the browser send, and ambiguous requests.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "base/fs.h"
#include "base/json.h"
#include "support/child.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/slow_clients.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

struct LocalApiProbeE2E : ::testing::Test, test::AppHome {
  std::unique_ptr<test::FakeService> service;

  void SetUp() override {
    const test::TestCA& ca = test::processCA();
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    service = std::make_unique<test::FakeService>(ca);
  }
};

TEST_F(LocalApiProbeE2E, SlowSendersAndOtherSitesChangeNothing) {
  auto app = start();
  int status = 0;
  call("POST", "/api/login", Json({{"username", "ali"}, {"password", service->pass}}).dump(),
       &status);
  ASSERT_EQ(status, 200);
  ASSERT_TRUE(fileExists(workFile("session.dat")));

  // Forty connections dribbling one byte per second, for longer than the server allows.
  const std::string head =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nX-Pad: " + std::string(60, 'a');
  const std::vector<test::SlowClient> slow(40, test::SlowClient{head, 0});
  auto dribbling =
      std::async(std::launch::async, [&] { return test::sendSlowly(8765, slow, 1s, 45s); });
  std::this_thread::sleep_for(2s);

  // Meanwhile the page is served, and what other sites can make a browser send does nothing.
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers image = {
      {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}};
  EXPECT_EQ(test::pageRequest(8765, "GET", "/api/logout").status, 405);
  EXPECT_EQ(test::pageRequest(8765, "GET", "/api/logout", "", image).status, 403);
  EXPECT_EQ(test::pageRequest(8765, "GET", "/api/window/quit", "", image).status, 403);
  EXPECT_EQ(
      test::pageRequest(8765, "POST", "/api/disconnect", "", {{"Sec-Fetch-Site", "same-site"}})
          .status,
      403);
  EXPECT_EQ(test::rawRequest(8765,
                             "POST /api/logout HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n"
                             "Host: evil.example:8765\r\nContent-Length: 0\r\n\r\n")
                .status,
            400);
  const Json st = call("GET", "/api/status", "", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(st["loggedIn"], true);
  EXPECT_TRUE(fileExists(workFile("session.dat")));

  const auto results = dribbling.get();
  std::vector<long> closedAt;
  for (const auto& r : results) {
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.reply.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << r.reply;
    closedAt.push_back(r.closedAfter.count());
  }
  const auto [first, last] = std::minmax_element(closedAt.begin(), closedAt.end());
  std::printf("40 slow senders closed after %ld to %ld ms\n", *first, *last);
  EXPECT_GE(*first, 29000);
  EXPECT_LE(*last, 33000);
  // The program is still there and still signed in.
  EXPECT_EQ(call("GET", "/api/status")["loggedIn"], true);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(5s), 0);
}

}  // namespace
}  // namespace tv
