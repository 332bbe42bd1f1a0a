#include "net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int portOf(const net::Socket& s) {
  const std::string addr = net::localAddress(s);
  return std::stoi(addr.substr(addr.rfind(':') + 1));
}

// The local server stops by shutting its listener down from another thread; the thread blocked
// in accept must wake, on every platform.
TEST(Socket, ShutdownWakesABlockedAccept) {
  net::initSockets();
  auto l = net::listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  auto accepted = std::async(std::launch::async, [&] { return net::acceptConn(*l); });
  // A connection first, so that the wait is known to work before it is ended.
  {
    const net::Socket client = test::connectLoopback(portOf(*l));
    ASSERT_TRUE(client.valid());
    ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(accepted.get());
  }
  accepted = std::async(std::launch::async, [&] { return net::acceptConn(*l); });
  EXPECT_EQ(accepted.wait_for(300ms), std::future_status::timeout);
  const auto t0 = Clock::now();
  net::shutdownBoth(l->handle());
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_FALSE(accepted.get());
}

TEST(Socket, AListenedPortIsNotTakenTwice) {
  net::initSockets();
  auto first = net::listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(first);
  const int port = portOf(*first);
  const auto second = net::listenTCP("127.0.0.1", port);
  EXPECT_FALSE(second);
  EXPECT_FALSE(net::listenTCP("no-address", port));
  // Once the holder lets go, a new start gets the port at once.
  first->close();
  EXPECT_TRUE(net::listenTCP("127.0.0.1", port));
}

TEST(Socket, ReceiveAndSendKeepTheirTimeLimits) {
  net::initSockets();
  auto l = net::listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const net::Socket client = test::connectLoopback(portOf(*l));
  ASSERT_TRUE(client.valid());
  auto served = net::acceptConn(*l);
  ASSERT_TRUE(served);

  char buf[16];
  auto t0 = Clock::now();
  EXPECT_EQ(net::recvSome(*served, buf, sizeof buf, 300), net::kRecvTimeout);
  EXPECT_GE(Clock::now() - t0, 250ms);
  EXPECT_LT(Clock::now() - t0, 2s);

  ASSERT_TRUE(net::sendAll(client, "hello"));
  EXPECT_EQ(net::recvSome(*served, buf, sizeof buf, 2000), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  // A peer that never reads: the send stops at its limit instead of waiting for room.
  const std::string big(64 * 1024 * 1024, 'x');
  t0 = Clock::now();
  EXPECT_FALSE(net::sendAll(*served, big, 300));
  EXPECT_LT(Clock::now() - t0, 3s);

  // A peer that hung up is an error value, not the end of the process.
  net::Socket other = test::connectLoopback(portOf(*l));
  auto second = net::acceptConn(*l);
  ASSERT_TRUE(second);
  other.close();
  EXPECT_EQ(net::recvSome(*second, buf, sizeof buf, 2000), net::kRecvClosed);
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) failed = !net::sendAll(*second, big.substr(0, 65536), 1000);
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tv
