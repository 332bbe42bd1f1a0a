// The IP configuration layer over rtnetlink and the TUN adapter, on real interfaces of a
// network namespace of the test's own (checked with iproute2).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#include "base/fs.h"
#include "cisco/adapter.h"
#include "cisco/net_system.h"
#include "cisco/tunnel.h"
#include "support/log_watch.h"
#include "netcfg/luid.h"
#include "support/netns.h"
#include "support/proc_util.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

std::string sh(const std::string& cmd) { return test::shellOutput(cmd); }

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

struct LuidLinux : ::testing::Test {
  void SetUp() override {
    // Has to come first: the commands below change whatever network the process is in at that
    // moment.
    TV_NEEDS(test::enterPrivateNetwork(), "needs a network namespace of its own");
    // The "physical" interface: one end of a veth pair with a default route through 198.18.0.1.
    sh("ip link add phy type veth peer name phy-peer && ip addr add 198.18.0.2/24 dev phy && "
       "ip link set phy-peer up && ip link set phy up && "
       "ip route add default via 198.18.0.1 dev phy");
    // On Linux the LUID value is the interface index, and if_nametoindex gives 0 for a missing
    // interface, so the next check also catches a failed setup command.
    phy = LUID{if_nametoindex("phy")};
    ASSERT_NE(phy.Value, 0u);
  }
  LUID phy;
};

TEST_F(LuidLinux, AddressesOfEachFamily) {
  auto adapter = createAdapter("Tarvelin");
  ASSERT_TRUE(adapter) << adapter.error().message();
  const LUID tun = (*adapter)->luid();
  EXPECT_EQ(tun.Value, if_nametoindex("Tarvelin"));
  // createAdapter returns with the link already up; no test here brings it up itself.
  EXPECT_TRUE(contains(sh("ip -o link show Tarvelin"), ",UP,")) << sh("ip -o link show Tarvelin");

  const auto v4 = IPPrefix::parse("198.19.100.5/24"), v6 = IPPrefix::parse("fdfe:dcba:9876::1/126");
  ASSERT_TRUE(tun.SetIPAddressesForFamily(AF_INET_WIN, {v6, v4}));  // the IPv6 one is not for IPv4
  ASSERT_TRUE(tun.SetIPAddressesForFamily(AF_INET6_WIN, {v6}));
  std::string addrs = sh("ip -o addr show dev Tarvelin");
  EXPECT_TRUE(contains(addrs, "inet 198.19.100.5/24")) << addrs;
  EXPECT_TRUE(contains(addrs, "inet6 fdfe:dcba:9876::1/126")) << addrs;
  // A tentative IPv6 address is still being checked for duplicates and cannot be used yet, so it
  // must be past that state when the call returns.
  EXPECT_FALSE(contains(addrs, "tentative")) << addrs;

  // Replacing one family leaves the other and other interfaces alone.
  ASSERT_TRUE(tun.SetIPAddressesForFamily(AF_INET_WIN, {IPPrefix::parse("198.19.100.6/24")}));
  addrs = sh("ip -o addr show dev Tarvelin");
  EXPECT_FALSE(contains(addrs, "198.19.100.5")) << addrs;
  EXPECT_TRUE(contains(addrs, "inet 198.19.100.6/24")) << addrs;
  EXPECT_TRUE(contains(addrs, "fdfe:dcba:9876::1/126")) << addrs;
  ASSERT_TRUE(tun.FlushIPAddresses(AF_INET_WIN));
  // Flushing leaves no IPv4 address on the adapter; the next check shows that phy keeps its own.
  EXPECT_FALSE(contains(sh("ip -o -4 addr show dev Tarvelin"), "inet")) << sh("ip -o addr");
  EXPECT_TRUE(contains(sh("ip -o -4 addr show dev phy"), "198.18.0.2/24"));

  // AddIPAddress does not replace: adding an address that is already there reports the kernel's
  // error.
  const Status dup = tun.AddIPAddress(IPPrefix::parse("fdfe:dcba:9876::1/126"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "File exists");
}

TEST_F(LuidLinux, RoutesCarryTheProgramsTagAndOnlyThoseAreDeleted) {
  auto adapter = createAdapter("Tarvelin");
  ASSERT_TRUE(adapter);
  const LUID tun = (*adapter)->luid();
  const IPAddr own = IPAddr::parse("198.19.100.5"), gw = IPAddr::parse("198.18.0.1");
  // The address goes on before the routes, since the first route below names it as its next hop.
  ASSERT_TRUE(tun.SetIPAddressesForFamily(AF_INET_WIN, {IPPrefix(own, 24)}));
  ASSERT_TRUE(tun.SetIPAddressesForFamily(AF_INET6_WIN, {IPPrefix::parse("fdfe:dcba:9876::1/126")}));

  // The interface's own address and :: as next hop mean on the link.
  ASSERT_TRUE(tun.AddRoute(IPPrefix::parse("0.0.0.0/1"), own, 0));
  ASSERT_TRUE(tun.AddRoute(IPPrefix::parse("8000::/1"), IPAddr::parse("::"), 0));
  ASSERT_TRUE(phy.AddRoute(IPPrefix::parse("198.18.7.9/32"), gw, 0));
  ASSERT_TRUE(phy.AddRoute(IPPrefix::parse("10.1.2.3/8"), gw, 50));  // host bits are cleared
  const std::string v4 = sh("ip route"), v6 = sh("ip -6 route");
  // Protocol 84 is the mark by which the program later knows its own routes. The absence of "via"
  // shows that the adapter's own address was not used as a gateway.
  EXPECT_TRUE(contains(v4, "0.0.0.0/1 dev Tarvelin proto 84 scope link")) << v4;
  EXPECT_TRUE(contains(v4, "198.18.7.9 via 198.18.0.1 dev phy proto 84")) << v4;
  EXPECT_TRUE(contains(v4, "10.0.0.0/8 via 198.18.0.1 dev phy proto 84 metric 50")) << v4;
  EXPECT_TRUE(contains(v6, "8000::/1 dev Tarvelin proto 84")) << v6;

  const Status again = phy.AddRoute(IPPrefix::parse("198.18.7.9/32"), gw, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "File exists");
  // An IPv4 destination with an IPv6 next hop is refused, with the wording Windows uses for a bad
  // parameter.
  const Status mixed = phy.AddRoute(IPPrefix::parse("198.18.7.0/24"), IPAddr::parse("fe80::1"), 0);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "The parameter is incorrect.");

  // The table as the tunnel reads it.
  auto rows = GetIPForwardTable2(AF_INET_WIN);
  ASSERT_TRUE(rows) << rows.error().message();
  bool sawDefault = false, sawOwn = false;
  for (const auto& r : *rows) {
    const IPPrefix dst = r.DestinationPrefix.Prefix();
    if (dst.toString() == "0.0.0.0/0") {
      sawDefault = true;
      EXPECT_EQ(r.InterfaceLUID, phy.Value);
      EXPECT_EQ(r.NextHop.Addr().toString(), "198.18.0.1");
      // This default route came from the ip command in SetUp, so it must not carry the program's
      // mark.
      EXPECT_NE(r.Protocol, ownRouteProtocol);
    }
    if (dst.toString() == "10.0.0.0/8") {
      sawOwn = true;
      EXPECT_EQ(r.Metric, 50u);
      EXPECT_EQ(r.Protocol, ownRouteProtocol);
    }
    // Asking for one family returns rows of that family only, although IPv6 routes exist at this
    // point.
    EXPECT_EQ(r.DestinationPrefix.RawPrefix.Family, AF_INET_WIN);
  }
  EXPECT_TRUE(sawDefault && sawOwn);
  auto def = physicalDefault(realNetSystem());
  ASSERT_TRUE(def);
  EXPECT_EQ(def->gateway.toString(), "198.18.0.1");
  EXPECT_EQ(def->luid, phy);

  // Someone else's route of the same shape is never deleted.
  sh("ip route add 10.9.0.0/16 via 198.18.0.1 dev phy");
  // Prefix, gateway and interface all match here; only the protocol differs, and that alone must
  // make the deletion fail.
  EXPECT_FALSE(phy.DeleteRoute(IPPrefix::parse("10.9.0.0/16"), gw));
  EXPECT_TRUE(contains(sh("ip route"), "10.9.0.0/16 via 198.18.0.1 dev phy"));
  ASSERT_TRUE(phy.DeleteRoute(IPPrefix::parse("198.18.7.9/32"), gw));
  // Deleting the same route twice is reported as an error, not passed over.
  const Status gone = phy.DeleteRoute(IPPrefix::parse("198.18.7.9/32"), gw);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "No such process");

  // What a crashed run leaves behind is removed at the next start; the adapter's own routes go
  // with the adapter.
  (*adapter)->close();
  // Has to exist before the cleanup runs in order to catch its message.
  test::LogWatch log;
  removeLeftRoutes(realNetSystem());
  EXPECT_EQ(log.messages(), std::vector<std::string>{"هشدار: مسیر جامانده از اجرای قبلی حذف شد: 10.0.0.0/8"});
  const std::string after = sh("ip route; ip -6 route");
  EXPECT_FALSE(contains(after, "proto 84")) << after;
  EXPECT_TRUE(contains(after, "10.9.0.0/16 via 198.18.0.1 dev phy")) << after;
  EXPECT_TRUE(contains(after, "default via 198.18.0.1 dev phy")) << after;
}

TEST_F(LuidLinux, DNSWithoutResolvedIsAnError) {
  // The result depends on the host: where resolved's socket exists, this error cannot be expected.
  if (access("/run/systemd/resolve/io.systemd.Resolve", F_OK) == 0) GTEST_SKIP() << "resolved runs";
  const Status st = phy.SetDNS(AF_INET_WIN, {IPAddr::parse("198.19.0.53")}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "systemd-resolved is not running");
  // 5 is neither of the two address families and must be refused.
  EXPECT_FALSE(phy.SetDNS(5, {}, {}));
}

// Runs fn in a child whose mounts show resolved running and a stand-in resolvectl, at the path
// the program runs it from, that logs its arguments to `calls` and ends with `code`; fn's result
// text comes back. Nobody else sees these mounts.
std::string withStandInResolved(const test::TempDir& tmp, const std::string& calls, int code,
                                const std::function<std::string()>& fn) {
  // An overlay needs its upper and work directories to exist beforehand, on the same file system.
  for (const char* d : {"upper", "work"}) std::filesystem::create_directories(tmp.file(d));
  const std::string result = tmp.file("result");
  // Without this, a child that dies early could leave the result of an earlier call to be read as
  // its own.
  removeFile(result);
  // The mounts are made in a child so that the test process keeps its own view of /run and
  // /usr/bin.
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string options =
        "lowerdir=/usr/bin,upperdir=" + tmp.file("upper") + ",workdir=" + tmp.file("work");
    // The order matters. unshare gives the child its own mount table, and making it private
    // recursively stops later mounts from spreading back to the host; only then are /run and
    // /usr/bin covered. The first failure ends the chain.
    const bool mounted = unshare(CLONE_NEWNS) == 0 &&
                         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", "/run", "tmpfs", 0, nullptr) == 0 &&
                         mount("overlay", "/usr/bin", "overlay", 0, options.c_str()) == 0;
    std::string text = "mounts failed";
    if (mounted) {
      // /run is an empty tmpfs now, so the directory for the socket path has to be made again.
      std::filesystem::create_directories("/run/systemd/resolve");
      (void)writeFileAtomic("/run/systemd/resolve/io.systemd.Resolve", "");
      (void)writeFileAtomic("/usr/bin/resolvectl",
                            "#!/bin/sh\nprintf '%s|' \"$@\" >> " + calls + "\necho >> " + calls +
                                "\nexit " + std::to_string(code) + "\n",
                            0755);
      // fn works on the child's copy of memory, so nothing it changes reaches the parent. Its text
      // travels back through the result file.
      text = fn();
    }
    (void)writeFileAtomic(result, text);
    // Leaves without returning into the test runner and without running the exit handlers copied
    // from the parent.
    _exit(0);
  }
  int status = 0;
  // The result is read only after the child has ended. Its exit status is not examined; a missing
  // file becomes "no result".
  waitpid(pid, &status, 0);
  auto text = readFile(result);
  return text ? *text : "no result";
}

TEST_F(LuidLinux, DNSGoesToResolvedThroughResolvectl) {
  const std::vector<IPAddr> servers = {IPAddr::parse("198.19.0.53"), IPAddr::parse("2001:db8::53"),
                                       IPAddr::parse("198.19.0.54")};
  struct Case {
    const char* name;
    AddressFamily family;
    std::vector<std::string> domains;
    int code;  // resolvectl's exit status
    std::string calls, result;
  } cases[] = {
      {"IPv4 servers, no domain",
       AF_INET_WIN,
       {},
       0,
       "--|dns|phy|198.19.0.53|198.19.0.54|\n--|domain|phy||\n",
       "ok"},
      {"IPv6 servers", AF_INET6_WIN, {}, 0, "--|dns|phy|2001:db8::53|\n--|domain|phy||\n", "ok"},
      // "--" keeps a domain that looks like an option from being read as one.
      {"domains",
       AF_INET_WIN,
       {"corp.example", "--interface=lo"},
       0,
       "--|dns|phy|198.19.0.53|198.19.0.54|\n--|domain|phy|corp.example|--interface=lo|\n",
       "ok"},
      {"resolvectl fails",
       AF_INET_WIN,
       {},
       3,
       "--|dns|phy|198.19.0.53|198.19.0.54|\n",
       "resolvectl dns: exit status 3"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so the call log starts empty and nothing is left from the
    // last overlay.
    test::TempDir tmp;
    const std::string calls = tmp.file("calls");
    const std::string result = withStandInResolved(tmp, calls, c.code, [&] {
      const Status st = phy.SetDNS(c.family, servers, c.domains);
      return st ? std::string("ok") : st.error().message();
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(test::slurp(calls), c.calls) << c.name;
  }
}

// IPv4 header checksum.
std::uint16_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  // Adds big-endian 16-bit words. An odd last byte would be left out, which does not matter for
  // the 20-byte header used here.
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += std::uint32_t(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // Carries have been folded back into the low 16 bits by now. For the reply header below, the
  // words add up to 0x31965, which folds to 0x1968, and the complement is 0xe697.
  return std::uint16_t(~sum);
}

TEST_F(LuidLinux, TunDeviceCarriesPacketsBothWays) {
  auto made = createAdapter("Tarvelin");
  ASSERT_TRUE(made);
  Adapter& adapter = **made;
  ASSERT_TRUE(adapter.luid().SetIPAddressesForFamily(AF_INET_WIN, {IPPrefix::parse("198.19.100.5/24")}));
  // The session is opened before any packet is read or sent.
  ASSERT_TRUE(adapter.startSession());

  // The system's packet to a peer in the tunnel comes out of the adapter.
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(5555);
  inet_pton(AF_INET, "198.19.100.5", &local.sin_addr);
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in peer = local;
  inet_pton(AF_INET, "198.19.100.9", &peer.sin_addr);
  peer.sin_port = htons(7);
  // The peer lies in the adapter's /24, so the system routes this datagram into the tunnel.
  ASSERT_EQ(sendto(udp, "ping", 4, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 4);
  std::vector<char> buf(65535);
  // The system may send IPv6 packets of its own (router solicitation) first.
  Result<std::size_t> n = Error("none");
  // The upper half of the first byte is the IP version. At most ten packets are read in search of
  // an IPv4 one.
  for (int i = 0; i < 10 && (!n || (std::uint8_t(buf[0]) >> 4) != 4); ++i) {
    n = adapter.receive(buf);
    ASSERT_TRUE(n) << n.error().message();
  }
  ASSERT_EQ(std::uint8_t(buf[0]) >> 4, 4);
  // IPv4 header, UDP header and the four bytes of "ping".
  ASSERT_EQ(*n, 20u + 8u + 4u);
  // Bytes 16 to 19 of an IPv4 header hold the destination address.
  EXPECT_EQ(IPAddr::v4({std::uint8_t(buf[16]), std::uint8_t(buf[17]), std::uint8_t(buf[18]),
                        std::uint8_t(buf[19])}).toString(),
            "198.19.100.9");

  // A packet handed to the adapter reaches the system: the peer's answer.
  std::vector<std::uint8_t> reply = {0x45, 0, 0, 32, 0, 0, 0x40, 0, 64, 17, 0, 0,
                                     198,  19, 100, 9, 198, 19, 100, 5,
                                     0, 7, 0x15, 0xb3, 0, 12, 0, 0, 'p', 'o', 'n', 'g'};
  // Computed while the checksum field is still zero, over the 20 header bytes only. The UDP
  // checksum stays 0, which over IPv4 means that none is given. Port bytes 0x15 0xb3 are 5555, and
  // the UDP length 12 is 8 + 4.
  const std::uint16_t sum = checksum(reply.data(), 20);
  reply[10] = std::uint8_t(sum >> 8);
  reply[11] = std::uint8_t(sum);
  ASSERT_TRUE(adapter.send(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())));
  pollfd p{udp, POLLIN, 0};
  // Waiting with a limit turns a lost packet into a failed check; recv alone would block.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  // Four bytes arrive in a zeroed buffer of 16, so the text is terminated for the comparison.
  char got[16] = {};
  EXPECT_EQ(recv(udp, got, sizeof got, 0), 4);
  EXPECT_STREQ(got, "pong");
  close(udp);

  // wake ends a receive that waits. The system's own IPv6 packets may still come meanwhile.
  auto waiting = std::async(std::launch::async, [&] {
    while (adapter.receive(buf).ok()) {
    }
    return false;
  });
  // The reader must still be waiting after 200 ms, which shows that wake, and not something
  // earlier, ended it.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  adapter.wake();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());

  // Closing removes the device.
  adapter.close();
  // Index 0 means that no interface of that name exists any more.
  EXPECT_EQ(if_nametoindex("Tarvelin"), 0u);
}

}  // namespace
}  // namespace tv
