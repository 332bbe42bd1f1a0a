// The owner of the client end of a loopback connection, from the TCP table and the owning
// process's token. Only the program's own user can be had here: Wine has a single user.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "net/peer_owner.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Whether this system's TCP table names the process of a listening socket of ours, read apart
// from the code under test: Windows does, Wine 8 shows process 0 for every socket.
bool tableNamesOwners(int port) {
  DWORD size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  std::vector<unsigned char> buf(size + 64 * sizeof(MIB_TCPROW_OWNER_PID));
  size = static_cast<DWORD>(buf.size());
  if (GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) != 0) {
    return false;
  }
  const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    const auto& r = t->table[i];
    if (r.dwState == MIB_TCP_STATE_LISTEN && ntohs(static_cast<u_short>(r.dwLocalPort)) == port) {
      return r.dwOwningPid == GetCurrentProcessId();
    }
  }
  return false;
}

struct PeerOwnerWindows : ::testing::Test {
  net::Socket listener;
  int port = 0;

  void SetUp() override {
    auto l = net::listenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l);
    listener = std::move(*l);
    const std::string addr = net::localAddress(listener);
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
};

TEST_F(PeerOwnerWindows, AConnectionOfThisUserIsItsOwn) {
  if (!tableNamesOwners(port)) {
    GTEST_SKIP() << "this system's TCP table names no owning process (Wine shows process 0 for "
                    "every socket), so there is no owner to compare";
  }
  net::Socket client = test::connectLoopback(port);
  ASSERT_TRUE(client.valid());
  auto conn = net::acceptConn(listener);
  ASSERT_TRUE(conn);
  const auto owner = net::peerOwner(*conn);
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_TRUE(owner->own);
  EXPECT_FALSE(owner->unchecked);
  EXPECT_EQ(owner->who.rfind("S-1-", 0), 0u) << owner->who;
}

TEST_F(PeerOwnerWindows, WhereTheSystemNamesNoOwnersNothingIsChecked) {
  if (tableNamesOwners(port)) GTEST_SKIP() << "this system names the owners of sockets";
  net::Socket client = test::connectLoopback(port);
  ASSERT_TRUE(client.valid());
  auto conn = net::acceptConn(listener);
  ASSERT_TRUE(conn);
  const auto owner = net::peerOwner(*conn);
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_TRUE(owner->unchecked);
  EXPECT_FALSE(owner->own);
}

TEST_F(PeerOwnerWindows, NoSocketNoOwner) {
  const net::TcpEndpoint nowhere{{127, 0, 0, 1}, 1};
  const net::TcpEndpoint server{{127, 0, 0, 1}, static_cast<std::uint16_t>(port)};
  const auto owner = net::tcpSocketOwner(nowhere, server);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().message(), "GetExtendedTcpTable: no such socket");
}

}  // namespace
}  // namespace tv
