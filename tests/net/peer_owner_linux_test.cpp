// The kernel's word on who owns the client end of a loopback connection, against clients of
// known owners: this test's own user, another user's process, a dual-stack socket, and a client
// that has already closed its socket. Needs root (a network namespace, another user's process).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "net/peer_owner.h"
#include "support/netns.h"
#include "support/other_user.h"
#include "support/test_util.h"

namespace tv {
namespace {

struct PeerOwnerLinux : ::testing::Test {
  net::Socket listener;
  int port = 0;

  void SetUp() override {
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    auto l = net::listenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l);
    listener = std::move(*l);
    const std::string addr = net::localAddress(listener);
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
};

TEST_F(PeerOwnerLinux, NamesTheOwnerOfTheClientSocket) {
  const test::UserIds nobody = test::nobodyUser();
  ASSERT_NE(nobody.uid, geteuid()) << "the test must not run as nobody";
  const std::string self = "uid " + std::to_string(geteuid());
  const std::string stranger = "uid " + std::to_string(nobody.uid);
  struct Case {
    const char* name;
    bool asNobody;
    bool mappedIPv6;
    bool own;
    std::string who;
  } cases[] = {
      {"this user", false, false, true, self},
      {"another user", true, false, false, stranger},
      {"this user, dual-stack socket", false, true, true, self},
      {"another user, dual-stack socket", true, true, false, stranger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client is always another process, so only its user differs between the cases.
    test::ConnectionAs client(c.asNobody ? nobody : test::UserIds{geteuid(), getegid()}, port,
                              c.mappedIPv6);
    ASSERT_TRUE(client.connected());
    auto conn = net::acceptConn(listener);
    ASSERT_TRUE(conn);
    const auto owner = net::peerOwner(*conn);
    ASSERT_TRUE(owner) << owner.error().message();
    EXPECT_EQ(owner->own, c.own);
    EXPECT_EQ(owner->who, c.who);
    EXPECT_FALSE(owner->unchecked);
  }
}

TEST_F(PeerOwnerLinux, NoOwnerForAClosedOrMissingSocket) {
  // A client that sent its request and closed at once leaves a socket without an inode, which
  // the kernel reports as uid 0: that must not pass for root's.
  net::Socket client = test::connectLoopback(port);
  ASSERT_TRUE(client.valid());
  auto conn = net::acceptConn(listener);
  ASSERT_TRUE(conn);
  client.close();
  char c;
  ASSERT_EQ(net::recvSome(*conn, &c, 1, 5000), net::kRecvClosed);
  const auto closed = net::peerOwner(*conn);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "sock_diag: the socket is already closed");

  // No socket at all between two addresses, and the listener's own address, which names no
  // client.
  const net::TcpEndpoint nowhere{{127, 0, 0, 1}, 1};
  const net::TcpEndpoint server{{127, 0, 0, 1}, static_cast<std::uint16_t>(port)};
  const auto missing = net::tcpSocketOwner(nowhere, server);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "sock_diag lookup: No such file or directory");
  const auto listening = net::tcpSocketOwner(server, net::TcpEndpoint{});
  EXPECT_FALSE(listening) << listening->who;
}

}  // namespace
}  // namespace tv
