// The local API as another user of the same machine meets it: refused, whatever it asks, with one
// line in the log however often it asks. Needs root (a network namespace, another user's process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "app/connect_flow.h"
#include "app/own_user_only.h"
#include "app/routes.h"
#include "support/local_server.h"
#include "support/log_watch.h"
#include "support/netns.h"
#include "support/other_user.h"
#include "support/test_util.h"

namespace tv {
namespace {

const std::string refusedLine =
    "هشدار: رابط محلی اتصال کاربر دیگری از این رایانه (uid 65534) را رد کرد";

struct LocalAPIOwner : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv config{test::kConfigHomeVar, dir.path()};
  AppState app{dir.file("Tarvelin")};
  std::unique_ptr<test::LocalServer> srv;

  void SetUp() override {
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    ASSERT_EQ(test::nobodyUser().uid, 65534u) << "the expected log line names nobody as 65534";
    startEngine(app, newEngine());
    auto l = net::listenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l);
    const std::string addr = net::localAddress(*l);
    const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
    l->close();
    srv = std::make_unique<test::LocalServer>(makeRouter(app, addr), localAPIOptions(), port);
  }

  std::string request(const std::string& method, const std::string& path,
                      const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv->port()) +
           "\r\n" + extra + "Content-Length: 0\r\n\r\n";
  }
  bool signedIn() {
    std::lock_guard lock(app.stateMu);
    return app.currentAccount != nullptr;
  }
};

TEST_F(LocalAPIOwner, AnotherUserIsRefusedAndLoggedOnce) {
  auto acc = std::make_shared<Account>();
  acc->Username = "ali";
  acc->Raw = {{"plan", "gold"}};
  {
    std::lock_guard lock(app.stateMu);
    app.currentAccount = acc;
  }
  test::LogWatch watch;
  EXPECT_EQ(test::rawRequest(srv->port(), request("GET", "/api/status")).status, 200);

  // Reads, changes and the static page alike; each on a connection of its own.
  const test::UserIds nobody = test::nobodyUser();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/status"}, {"POST", "/api/logout"}, {"POST", "/api/disconnect"},
           {"GET", "/"}, {"GET", "/api/logs"}}) {
    const auto r = test::rawRequestAs(nobody, srv->port(), request(method, path));
    EXPECT_EQ(r.status, 403) << method << " " << path << "\n" << r.head;
    EXPECT_EQ(r.body, "{\"error\":\"دسترسی غیرمجاز\"}\n") << method << " " << path;
  }
  // Nothing reached the handlers: still signed in.
  EXPECT_TRUE(signedIn());
  // The owner's own requests go on as before.
  const auto own = test::rawRequest(srv->port(), request("GET", "/api/status"));
  EXPECT_EQ(own.status, 200);
  EXPECT_NE(own.body.find("\"username\":\"ali\""), std::string::npos) << own.body;

  const auto messages = watch.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), refusedLine), 1)
      << ::testing::PrintToString(messages);
}

TEST_F(LocalAPIOwner, AConnectionWithoutANameableOwnerIsRefused) {
  // The client has closed its socket before anyone asked: the kernel names no owner for what is
  // left of it, and the gate must not take that for the program's own user.
  OwnUserOnly gate;
  test::LogWatch watch;
  for (int i = 0; i < 3; ++i) {
    auto l = net::listenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l);
    const std::string addr = net::localAddress(*l);
    net::Socket client = test::connectLoopback(std::stoi(addr.substr(addr.rfind(':') + 1)));
    auto conn = net::acceptConn(*l);
    ASSERT_TRUE(conn);
    client.close();
    char c;
    ASSERT_EQ(net::recvSome(*conn, &c, 1, 5000), net::kRecvClosed);
    EXPECT_FALSE(gate.admit(*conn));
  }
  EXPECT_EQ(watch.messages(),
            std::vector<std::string>{"هشدار: رابط محلی اتصالی را که صاحبش معلوم نشد رد کرد: "
                                     "sock_diag: the socket is already closed"});
}

}  // namespace
}  // namespace tv
