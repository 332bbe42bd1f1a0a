#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "net/socket.h"
#include "support/test_util.h"

namespace tv {
namespace {

bool inheritable(net::SocketHandle h) {
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) << GetLastError();
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

// A child such as the proxy core must never inherit the local server's port or connections.
TEST(SocketWindows, NoSocketIsInheritable) {
  net::initSockets();
  auto l = net::listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const std::string addr = net::localAddress(*l);
  const net::Socket client = test::connectLoopback(std::stoi(addr.substr(addr.rfind(':') + 1)));
  ASSERT_TRUE(client.valid());
  auto served = net::acceptConn(*l);
  ASSERT_TRUE(served);
  EXPECT_FALSE(inheritable(l->handle()));
  EXPECT_FALSE(inheritable(served->handle()));
  EXPECT_FALSE(inheritable(client.handle()));
}

}  // namespace
}  // namespace tv
