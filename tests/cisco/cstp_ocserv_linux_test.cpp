// Sign-in and CSTP sessions against a real ocserv in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "cisco/auth.h"
#include "cisco/cstp_session.h"
#include "cisco/tunnel.h"
#include "cisco/tunnel_session.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/ocserv_peer.h"
#include "support/proc_util.h"
#include "support/tunnel_fakes.h"

namespace tv::cisco {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint16_t checksum(std::string_view b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2)
    sum += (static_cast<std::uint8_t>(b[i]) << 8) | static_cast<std::uint8_t>(b[i + 1]);
  if (b.size() % 2) sum += static_cast<std::uint8_t>(b.back()) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xff);
}

// An IPv4 ICMP echo request from src to dst.
std::string icmpEcho(const std::string& src, const std::string& dst, std::uint16_t id,
                     std::uint16_t seq) {
  std::string icmp(8, '\0');
  icmp[0] = 8;
  put16(icmp, 4, id);
  put16(icmp, 6, seq);
  icmp += "tarvelin-echo-payload";
  put16(icmp, 2, checksum(icmp));
  std::string ip(20, '\0');
  ip[0] = 0x45;
  put16(ip, 2, static_cast<std::uint16_t>(20 + icmp.size()));
  ip[8] = 64;
  ip[9] = 1;
  inet_pton(AF_INET, src.c_str(), &ip[12]);
  inet_pton(AF_INET, dst.c_str(), &ip[16]);
  put16(ip, 10, checksum(ip));
  return ip + icmp;
}

// The (id, seq) of an IPv4 ICMP echo reply, or nullopt for any other packet.
std::optional<std::pair<int, int>> echoReply(std::string_view p) {
  if (p.size() < 28 || (static_cast<std::uint8_t>(p[0]) >> 4) != 4 || p[9] != 1) return {};
  const std::size_t ihl = (static_cast<std::uint8_t>(p[0]) & 0xf) * 4;
  if (p.size() < ihl + 8 || p[ihl] != 0) return {};
  const auto u16 = [&](std::size_t at) {
    return (static_cast<std::uint8_t>(p[at]) << 8) | static_cast<std::uint8_t>(p[at + 1]);
  };
  return std::pair{u16(ihl + 4), u16(ihl + 6)};
}

class CstpOcserv : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::TestCA& ca = test::processCA();
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    startPeer(ca, {});
  }
  void startPeer(const test::TestCA& ca, test::OcservOptions options) {
    oc.reset();
    oc = std::make_unique<test::OcservPeer>(ca, std::move(options));
    ASSERT_TRUE(oc->ok()) << oc->log();
  }
  void TearDown() override {
    if (s) s->Close();
    s.reset();
    oc.reset();
    EXPECT_EQ(test::childProcesses(), std::vector<long>{}) << "a process was left behind";
  }

  void connect() {
    auto r = cstpConnect(oc->address(), "alice", oc->password("alice"));
    ASSERT_TRUE(r) << r.error().message() << "\n" << oc->log();
    s = *r;
  }

  // Reads frames until pred accepts one or the time is up; the frames read are kept in seen, and
  // why the reading ended, when it did not end with a frame, in why.
  bool readUntil(const std::function<bool(const CstpFrame&)>& pred, std::chrono::seconds limit,
                 std::vector<std::uint8_t>* seen = nullptr, std::string* why = nullptr) {
    s->setReadDeadline(Clock::now() + limit);
    for (;;) {
      auto f = s->readPacket();
      if (!f) {
        if (why) *why = f.error().message();
        return false;
      }
      if (seen) seen->push_back(f->type);
      if (pred(*f)) return true;
    }
  }

  std::unique_ptr<test::OcservPeer> oc;
  std::shared_ptr<cstpSession> s;
};

TEST_F(CstpOcserv, SignsInOpensTheTunnelCarriesPacketsAndDisconnects) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // What ocserv assigned, from its X-CSTP-* headers.
  EXPECT_EQ(s->Host, test::OcservPeer::serverIP);
  EXPECT_EQ(s->ServerIP, test::OcservPeer::serverIP);
  EXPECT_EQ(s->IP.rfind("198.19.100.", 0), 0u) << s->IP;
  EXPECT_NE(s->IP, test::OcservPeer::tunnelServerIP);
  EXPECT_EQ(s->Netmask, "255.255.255.0");
  EXPECT_EQ(s->DNS, (std::vector<std::string>{"198.19.100.53", "198.19.100.54"}));
  EXPECT_EQ(s->Routes, std::vector<std::string>{"198.19.0.0/255.255.0.0"});
  EXPECT_EQ(s->Excludes, std::vector<std::string>{"198.18.50.0/255.255.255.0"});
  EXPECT_EQ(s->MTU, 1372);
  EXPECT_EQ(s->DPD, 30);
  EXPECT_EQ(s->Keep, 20);
  EXPECT_EQ(oc->users(), std::vector<std::string>{"alice"}) << oc->log();

  // An echo request to ocserv's end of the tunnel comes back as a data frame.
  const std::string ping = icmpEcho(s->IP, test::OcservPeer::tunnelServerIP, 0x7a11, 1);
  ASSERT_TRUE(s->writePacket(ping));
  std::int64_t replyBytes = 0;
  ASSERT_TRUE(readUntil(
      [&](const CstpFrame& f) {
        if (f.type != kFrameData || echoReply(f.payload) != std::pair{0x7a11, 1}) return false;
        replyBytes = static_cast<std::int64_t>(f.payload.size());
        return true;
      },
      5s));
  const auto [sent, received] = s->Counters();
  EXPECT_EQ(sent, static_cast<std::int64_t>(ping.size()));
  EXPECT_GE(received, replyBytes);  // also the IPv6 frames ocserv sends unasked

  // A dead-peer-detection request is answered; a keepalive is taken silently.
  ASSERT_TRUE(s->writeFrame(kFrameKeepalive, ""));
  ASSERT_TRUE(s->writeFrame(kFrameDpdRequest, ""));
  ASSERT_TRUE(readUntil([](const CstpFrame& f) { return f.type == kFrameDpdResponse; }, 5s));
  EXPECT_EQ(oc->users(), std::vector<std::string>{"alice"});

  // Close says "user disconnected": the session is gone at the server at once, not after the
  // cookie's lifetime.
  const auto closedAt = Clock::now();
  s->Close();
  EXPECT_TRUE(test::eventually([&] { return oc->sessions() == 0; }, 2s))
      << oc->occtl({"show", "sessions", "all"})->dump();
  EXPECT_LT(Clock::now() - closedAt, 2s);
  EXPECT_FALSE(s->readPacket());
  EXPECT_FALSE(s->writePacket(ping));
  s->Close();  // harmless
}

TEST_F(CstpOcserv, WrongPassword) {
  auto r = cstpConnect(oc->address(), "alice", "not the password");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "کوکی نشست دریافت نشد (احتمالاً ورود ناموفق)");
  EXPECT_EQ(oc->users(), std::vector<std::string>{});
}

TEST_F(CstpOcserv, UntrustedCertificate) {
  test::TestCA stranger;
  ASSERT_NO_FATAL_FAILURE(startPeer(stranger, {}));
  auto r = cstpConnect(oc->address(), "alice", oc->password("alice"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("اتصال به سرور سیسکو ناموفق: ", 0), 0u) << r.error().message();
  // The tunnel's own dialer refuses it as well.
  auto d = dialTLS(oc->address());
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("certificate"), std::string::npos) << d.error().message();
}

TEST_F(CstpOcserv, CertificateForAnotherName) {
  test::OcservOptions o;
  o.certNames = {"vpn.tarvelin.test"};  // no entry for the address we dial
  ASSERT_NO_FATAL_FAILURE(startPeer(test::processCA(), o));
  auto d = dialTLS(oc->address());
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("certificate"), std::string::npos) << d.error().message();
}

TEST_F(CstpOcserv, ServerUnreachable) {
  oc->kill();
  const auto start = Clock::now();
  auto r = cstpConnect(oc->address(), "alice", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("اتصال به سرور سیسکو ناموفق: ", 0), 0u) << r.error().message();
  EXPECT_LT(Clock::now() - start, 5s);
  auto d = dialTLS(oc->address());
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("Connection refused"), std::string::npos)
      << d.error().message();
}

TEST_F(CstpOcserv, ServerKilledEndsReads) {
  ASSERT_NO_FATAL_FAILURE(connect());
  oc->kill();
  const auto start = Clock::now();
  EXPECT_FALSE(readUntil([](const CstpFrame&) { return false; }, 30s));
  EXPECT_LT(Clock::now() - start, 5s);
}

// The tunnel's own read limit, three times the server's longer interval, ends a tunnel whose
// server has gone silent: here 6 s, from ocserv's keepalive of two seconds. The tunnel's DPD
// requests, one a second, bring an answer each, so the last frame before the silence comes about
// a second before it (later under load): the limit ends the tunnel 5 to 6 s after the link went
// down, where twice the interval would have ended it within about 4 s.
TEST_F(CstpOcserv, ReadLimitEndsASilentTunnel) {
  test::OcservOptions o;
  o.dpd = 1;
  o.keepalive = 2;
  ASSERT_NO_FATAL_FAILURE(startPeer(test::processCA(), o));
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(s->DPD, 1);
  ASSERT_EQ(s->Keep, 2);
  test::FakeNet net;
  net.addDefault(2, test::OcservPeer::serverIP, 0);
  auto tun = startCiscoTunnel(tunnelSessionOf(s), net);
  ASSERT_TRUE(tun) << tun.error().message();
  // Running while the server answers: its answers renew the limit.
  auto done = std::async(std::launch::async, [&] { (*tun)->waitDone(); });
  EXPECT_EQ(done.wait_for(7s), std::future_status::timeout);
  // Drop everything from the server from now on. The time counts from before the command: the
  // link goes down somewhere within it.
  const auto start = Clock::now();
  ASSERT_EQ(oc->runInServer({"ip", "link", "set", "tvs0", "down"}), 0);
  ASSERT_EQ(done.wait_for(15s), std::future_status::ready);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 9s);
  (*tun)->Stop();
  s.reset();  // the tunnel owned it and has closed it
}

TEST_F(CstpOcserv, ServerEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const auto start = Clock::now();
  ASSERT_TRUE(oc->disconnectUser("alice"));
  std::vector<std::uint8_t> seen;
  std::string why;
  // Either the server says so (type 5 or 9) or the connection ends; the read's own deadline
  // running out would mean the client never noticed.
  const bool told = readUntil(
      [](const CstpFrame& f) { return f.type == kFrameDisconnect || f.type == kFrameTerminate; }, 5s,
      &seen, &why);
  if (!told) {
    EXPECT_EQ(why.find("timeout"), std::string::npos) << why;
    EXPECT_LT(Clock::now() - start, 4s) << why;
  }
  EXPECT_TRUE(test::eventually([&] { return oc->users().empty(); }, 2s));
}

// One reader, four writers and a Close from yet another thread on one session: frames never
// interleave (ocserv answers every echo and keeps the session), nobody blocks anybody, and the
// close ends them all.
TEST_F(CstpOcserv, ConcurrentWritersReaderAndClose) {
  ASSERT_NO_FATAL_FAILURE(connect());
  constexpr int kWriters = 4, kPerWriter = 150;
  std::atomic<int> replies{0};
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    std::set<std::pair<int, int>> got;
    for (;;) {
      auto f = s->readPacket();
      if (!f) break;
      if (f->type == kFrameData) {
        if (auto e = echoReply(f->payload); e && got.insert(*e).second) ++replies;
      }
    }
    readerDone = true;
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        const auto ping = icmpEcho(s->IP, test::OcservPeer::tunnelServerIP, 0x100 + w, i);
        if (!s->writePacket(ping)) return;
        if (i % 10 == 0 && !s->writeFrame(kFrameDpdRequest, "")) return;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_TRUE(test::eventually([&] { return replies == kWriters * kPerWriter; }, 10s))
      << replies << " of " << kWriters * kPerWriter << "\n" << oc->log();
  EXPECT_EQ(oc->users(), std::vector<std::string>{"alice"});

  // Close while writers are busy and the reader waits.
  std::atomic<bool> stop{false};
  std::vector<std::thread> late;
  for (int w = 0; w < kWriters; ++w) {
    late.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        if (!s->writePacket(icmpEcho(s->IP, test::OcservPeer::tunnelServerIP, 0x200 + w, i % 60000)))
          return;
      }
    });
  }
  std::this_thread::sleep_for(50ms);
  std::thread closer([&] { s->Close(); });
  closer.join();
  EXPECT_TRUE(test::eventually([&] { return readerDone.load(); }, 3s));
  stop = true;
  for (auto& t : late) t.join();
  reader.join();
  EXPECT_TRUE(test::eventually([&] { return oc->sessions() == 0; }, 2s));
}

}  // namespace
}  // namespace tv::cisco
