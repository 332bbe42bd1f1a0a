// The tunnel's plan of addresses, routes and DNS, its failures, and its packet pumps, against
// recording doubles of the system and the session.
#include "cisco/tunnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "base/fs.h"
#include "cisco/cstp_session.h"
#include "support/log_watch.h"
#include "support/proc_util.h"
#include "support/test_util.h"
#include "support/tunnel_fakes.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The physical interface is 2, its gateway 198.18.0.1; the adapter is 7. The server's name
// resolves nowhere: its route comes from the address the session reached.
TunnelParams ocservParams() {
  TunnelParams p;
  p.Host = "vpn.example";
  p.ServerIP = "198.18.0.9";
  p.IP = "198.19.100.5";
  p.Netmask = "255.255.255.0";
  p.DNS = {"198.19.0.53", "198.19.0.54"};
  p.Excludes = {"198.18.64.0/255.255.192.0"};
  return p;
}

struct TunnelTest : ::testing::Test {
  test::FakeNet net;
  test::LogWatch log;

  TunnelTest() { net.addDefault(2, "198.18.0.1", 0); }

  // Starts a tunnel on a session with the parameters; the session is kept in `session`.
  Result<std::shared_ptr<CiscoTun>> start(TunnelParams p = ocservParams()) {
    session = std::make_shared<test::FakeSession>(net.calls, std::move(p));
    return startCiscoTunnel(session, net);
  }
  std::shared_ptr<test::FakeSession> session;
};

const Lines fullPlan = {
    "table 2",
    "create Tarvelin",
    "addresses 7 2 198.19.100.5/24",
    "addresses 7 23 fdfe:dcba:9876::1/126",
    "dns 7 2 198.19.0.53 198.19.0.54 domains 0",
    "add route 2 198.18.0.9/32 via 198.18.0.1 metric 0",
    "add route 7 0.0.0.0/1 via 198.19.100.5 metric 0",
    "add route 7 128.0.0.0/1 via 198.19.100.5 metric 0",
    "add route 7 ::/1 via :: metric 0",
    "add route 7 8000::/1 via :: metric 0",
    "add route 2 198.18.64.0/18 via 198.18.0.1 metric 0",
    "start session",
};

TEST_F(TunnelTest, PlanThenStopRestoresThePhysicalRoutes) {
  auto tun = start();
  ASSERT_TRUE(tun) << tun.error().message();
  EXPECT_EQ(net.calls.lines(), fullPlan);
  EXPECT_EQ(log.messages(), (Lines{"آداپتور wintun ساخته شد",
                                   "مسیریابی Cisco تنظیم شد (IP 198.19.100.5)؛ تونل فعال است"}));
  net.calls.clear();
  (*tun)->Stop();
  // The session closes (waking the pumps), the adapter goes with its own routes, then the
  // routes on the physical interface are deleted.
  EXPECT_EQ(net.calls.lines(), (Lines{"close session", "close adapter",
                                      "delete route 2 198.18.0.9/32 via 198.18.0.1",
                                      "delete route 2 198.18.64.0/18 via 198.18.0.1"}));
  (*tun)->Stop();
  (*tun)->waitDone();
  EXPECT_EQ(net.calls.lines().size(), 4u);
}

TEST_F(TunnelTest, FailuresOfEachStep) {
  struct Case {
    const char* failing;  // the call that fails, by the start of its line
    const char* error;    // the start's error, "" when the start goes on
    Lines logs;           // besides the two progress lines when the start goes on
    Lines cleanup;        // calls after the failing one that undo what was made
  } cases[] = {
      {"table 2", "شناسایی مسیر پیشفرض ناموفق: boom", {}, {}},
      {"create Tarvelin", "ساخت آداپتور VPN ناموفق (دسترسی مدیر لازم است): boom",
       {"خطا: ساخت آداپتور wintun ناموفق: boom"}, {}},
      {"addresses 7 2 ", "تنظیم IP ناموفق: boom", {"آداپتور wintun ساخته شد"}, {"close adapter"}},
      {"addresses 7 23", "", {"هشدار: تنظیم آدرس IPv6 آداپتور ناموفق: boom"}, {}},
      {"dns 7", "", {"هشدار: تنظیم DNS ناموفق: boom"}, {}},
      {"add route 2 198.18.0.9/32", "", {"هشدار: مسیر میزبانِ سرور ناموفق: boom"}, {}},
      {"add route 7 0.0.0.0/1", "", {"خطا: افزودن مسیر پیشفرض تونل (۰/۱) ناموفق: boom"}, {}},
      {"add route 7 128.0.0.0/1", "", {"خطا: افزودن مسیر پیشفرض تونل (۱۲۸/۱) ناموفق: boom"}, {}},
      {"add route 7 ::/1", "", {"هشدار: مسدودسازی IPv6 (۰) ناموفق: boom"}, {}},
      {"add route 7 8000::/1", "", {"هشدار: مسدودسازی IPv6 (۸۰۰۰::) ناموفق: boom"}, {}},
      {"add route 2 198.18.64.0/18", "", {}, {}},  // an exclude that fails is skipped silently
      {"start session", "شروع نشست آداپتور ناموفق: boom", {"آداپتور wintun ساخته شد"},
       {"delete route 2 198.18.0.9/32 via 198.18.0.1",
        "delete route 2 198.18.64.0/18 via 198.18.0.1", "close adapter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    test::FakeNet n;
    n.addDefault(2, "198.18.0.1", 0);
    if (std::string(c.failing) == "start session") {
      n.adapterSessionError = "boom";
    } else {
      n.failures[c.failing] = "boom";
    }
    test::LogWatch w;
    auto s = std::make_shared<test::FakeSession>(n.calls, ocservParams());
    auto tun = startCiscoTunnel(s, n);
    const Lines calls = n.calls.lines();
    std::size_t failedAt = 0;
    while (failedAt < calls.size() && calls[failedAt].rfind(c.failing, 0) != 0) ++failedAt;
    ASSERT_LT(failedAt, calls.size());
    if (*c.error) {
      ASSERT_FALSE(tun);
      EXPECT_EQ(tun.error().message(), c.error);
      EXPECT_EQ(w.messages(), c.logs);
      EXPECT_EQ(Lines(calls.begin() + long(failedAt) + 1, calls.end()), c.cleanup);
      EXPECT_EQ(s->closes(), 0);  // the caller closes the session
      continue;
    }
    // The start goes on through every later step.
    ASSERT_TRUE(tun) << tun.error().message();
    EXPECT_EQ(calls, fullPlan);
    Lines want = {"آداپتور wintun ساخته شد"};
    want.insert(want.end(), c.logs.begin(), c.logs.end());
    want.push_back("مسیریابی Cisco تنظیم شد (IP 198.19.100.5)؛ تونل فعال است");
    EXPECT_EQ(w.messages(), want);
    // Only routes that were made are deleted at Stop.
    n.calls.clear();
    (*tun)->Stop();
    Lines deletes, wantDeletes = {"delete route 2 198.18.0.9/32 via 198.18.0.1",
                                  "delete route 2 198.18.64.0/18 via 198.18.0.1"};
    for (const auto& line : n.calls.lines()) {
      if (line.rfind("delete route", 0) == 0) deletes.push_back(line);
    }
    const std::string failing = c.failing;
    if (failing.rfind("add route 2 ", 0) == 0) {
      std::erase_if(wantDeletes, [&](const std::string& l) { return l.find(failing.substr(12)) != std::string::npos; });
    }
    EXPECT_EQ(deletes, wantDeletes);
  }
}

TEST_F(TunnelTest, SessionValuesShapeThePlan) {
  TunnelParams p = ocservParams();
  p.Netmask = "";                                         // prefix length 24
  p.DNS = {"2001:db8::53", "dns.example"};                 // one IPv6 server, one that isn't an address
  p.Excludes = {"10.0.0.0/255.0.0.0", "2001:db8::/32", "nonsense", "10.0.0.0/40"};
  auto tun = start(p);
  ASSERT_TRUE(tun);
  const Lines calls = net.calls.lines();
  EXPECT_EQ(calls[2], "addresses 7 2 198.19.100.5/24");
  // The IPv6 server reaches SetDNS for IPv4, which keeps only IPv4 servers: the list is cleared.
  EXPECT_EQ(calls[4], "dns 7 2 2001:db8::53 domains 0");
  EXPECT_EQ(calls[10], "add route 2 10.0.0.0/8 via 198.18.0.1 metric 0");
  EXPECT_EQ(calls[11], "start session");
  EXPECT_EQ(log.messages()[1], "هشدار: Split-Exclude IPv6 پشتیبانی نمیشود؛ نادیده گرفته شد: 2001:db8::/32");
  (*tun)->Stop();

  // DNS entries that are no addresses leave DNS alone; an invalid address ends the start.
  net.calls.clear();
  p.DNS = {"dns.example"};
  tun = start(p);
  ASSERT_TRUE(tun);
  for (const auto& line : net.calls.lines()) EXPECT_NE(line.rfind("dns", 0), 0u) << line;
  (*tun)->Stop();
  net.calls.clear();
  p.IP = "198.19.100";
  tun = start(p);
  ASSERT_FALSE(tun);
  EXPECT_EQ(tun.error().message(), "آدرس نامعتبر: 198.19.100");
  EXPECT_EQ(net.calls.lines(), (Lines{"table 2", "create Tarvelin", "close adapter"}));
}

TEST(PhysicalDefault, RowChoice) {
  struct Row {
    const char* dst;
    const char* gw;
    std::uint32_t metric;
    std::uint64_t luid;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    const char* wantGW;  // nullptr: no default route found
    std::uint64_t wantLUID;
  } cases[] = {
      {"smallest metric", {{"0.0.0.0/0", "198.18.0.1", 25, 2}, {"0.0.0.0/0", "198.18.1.1", 10, 3}}, "198.18.1.1", 3},
      {"first of equal metrics", {{"0.0.0.0/0", "198.18.0.1", 10, 2}, {"0.0.0.0/0", "198.18.1.1", 10, 3}}, "198.18.0.1", 2},
      {"metrics from 0x40000000 never count", {{"0.0.0.0/0", "198.18.0.1", 0x40000000, 2}}, nullptr, 0},
      {"just below counts", {{"0.0.0.0/0", "198.18.0.1", 0x3fffffff, 2}, {"0.0.0.0/0", "198.18.1.1", 0xffffffff, 3}}, "198.18.0.1", 2},
      {"only default routes", {{"0.0.0.0/1", "198.18.0.1", 0, 2}, {"198.18.0.0/15", "0.0.0.0", 0, 2}}, nullptr, 0},
      {"on-link default", {{"0.0.0.0/0", "0.0.0.0", 5, 4}}, "0.0.0.0", 4},
      {"empty table", {}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeNet net;
    for (const auto& r : c.rows) {
      MibIPforwardRow2 row;
      row.InterfaceLUID = r.luid;
      ASSERT_TRUE(row.DestinationPrefix.SetPrefix(IPPrefix::parse(r.dst)));
      ASSERT_TRUE(row.NextHop.SetAddrPort(IPAddr::parse(r.gw), 0));
      row.Metric = r.metric;
      net.table.push_back(row);
    }
    auto d = physicalDefault(net);
    if (!c.wantGW) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message(), "no default route found");
      continue;
    }
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->gateway.toString(), c.wantGW);
    EXPECT_EQ(d->luid.Value, c.wantLUID);
  }
  // The start wraps the failure.
  test::FakeNet empty;
  auto s = std::make_shared<test::FakeSession>(empty.calls, ocservParams());
  auto tun = startCiscoTunnel(s, empty);
  ASSERT_FALSE(tun);
  EXPECT_EQ(tun.error().message(), "شناسایی مسیر پیشفرض ناموفق: no default route found");
}

// Without the address the session reached there is no route to pin: said in the log, and the
// tunnel comes up without it.
TEST_F(TunnelTest, NoServerAddressNoHostRoute) {
  TunnelParams p = ocservParams();
  p.Host = "localhost";
  p.ServerIP = "";
  auto tun = start(p);
  ASSERT_TRUE(tun) << tun.error().message();
  for (const auto& call : net.calls.lines()) EXPECT_EQ(call.find("/32"), std::string::npos) << call;
  const Lines logs = log.messages();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "هشدار: IP سرور Cisco پیدا نشد (localhost)"),
            logs.end());
  (*tun)->Stop();
  (*tun)->waitDone();
}

std::string packet(std::uint8_t version, std::size_t size) {
  std::string p(size, '\xab');
  p[0] = char(version << 4 | 5);
  return p;
}

TEST_F(TunnelTest, PumpsCarryPacketsAndAnswerTheServer) {
  auto tun = start();
  ASSERT_TRUE(tun);
  test::FakeAdapter& adapter = *net.adapter;

  // Outgoing: IPv4 goes to the server as a data frame and is counted; IPv6 and empty packets are
  // dropped.
  adapter.outgoing(packet(6, 80));
  adapter.outgoing({});
  adapter.outgoing(packet(4, 84));
  ASSERT_TRUE(test::eventually([&] { return session->written() == Lines{"0:84"}; }));
  // Incoming: data reaches the system, an empty data frame doesn't; a DPD request is answered at
  // once; a keepalive (type 7), a DPD response and unknown types change nothing.
  session->push(cisco::kFrameData, packet(4, 60));
  session->push(cisco::kFrameData, {});
  session->push(cisco::kFrameDpdRequest);
  session->push(cisco::kFrameKeepalive);
  session->push(cisco::kFrameDpdResponse);
  session->push(8, "\x01\x02");
  session->push(cisco::kFrameData, packet(4, 70));
  ASSERT_TRUE(test::eventually([&] { return adapter.received().size() == 2; }));
  EXPECT_EQ(adapter.received()[0], packet(4, 60));
  EXPECT_EQ(adapter.received()[1], packet(4, 70));
  EXPECT_EQ(session->written(), (Lines{"0:84", "4:0"}));
  EXPECT_EQ((*tun)->Counters(), (std::pair<std::int64_t, std::int64_t>{84, 130}));

  // The read limit is three times the longer of DPD and keepalive.
  EXPECT_EQ(session->limits().back(), 90s);
  (*tun)->Stop();
  (*tun)->waitDone();
}

TEST_F(TunnelTest, TheServerEndsTheTunnel) {
  struct Case {
    const char* name;
    std::function<void(test::FakeSession&)> act;
  } cases[] = {
      {"disconnect (type 5)", [](test::FakeSession& s) { s.push(cisco::kFrameDisconnect, "\xb0"); }},
      {"terminate (type 9)", [](test::FakeSession& s) { s.push(cisco::kFrameTerminate); }},
      {"connection closed", [](test::FakeSession& s) { s.Close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tun = start();
    ASSERT_TRUE(tun);
    auto done = std::async(std::launch::async, [&] { (*tun)->waitDone(); });
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
    c.act(*session);
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
    // Stop after the tunnel ended by itself does the whole clean-up.
    net.calls.clear();
    (*tun)->Stop();
    EXPECT_EQ(net.calls.lines().back(), "delete route 2 198.18.64.0/18 via 198.18.0.1");
  }
}

TEST_F(TunnelTest, KeepaliveAndSilentServer) {
  // A DPD request every DPD seconds, whatever the keepalive.
  TunnelParams p = ocservParams();
  p.DPD = 1;
  p.Keep = 20;
  auto tun = start(p);
  ASSERT_TRUE(tun);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(session->written(), (Lines{"3:0", "3:0"}));
  EXPECT_EQ(session->limits().at(0), 60s);
  (*tun)->Stop();

  // A silent server: the read limit of 3 x max(1, 0) s runs out (the double waits a tenth of
  // it) and ends the tunnel.
  p.Keep = 0;
  tun = start(p);
  ASSERT_TRUE(tun);
  auto done = std::async(std::launch::async, [&] { (*tun)->waitDone(); });
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(session->limits().at(0), 3s);
  (*tun)->Stop();

  // With both 0: every 30 s, and a read limit of 60 s.
  p.DPD = p.Keep = 0;
  tun = start(p);
  ASSERT_TRUE(tun);
  ASSERT_TRUE(test::eventually([&] { return !session->limits().empty(); }));
  EXPECT_EQ(session->limits().at(0), 60s);
  (*tun)->Stop();

  // Intervals near 2^31 are capped at an hour: the tunnel keeps running.
  p.DPD = p.Keep = std::numeric_limits<int>::max();
  tun = start(p);
  ASSERT_TRUE(tun);
  done = std::async(std::launch::async, [&] { (*tun)->waitDone(); });
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(test::eventually([&] { return !session->limits().empty(); }));
  EXPECT_EQ(session->limits().at(0), 3h);
  (*tun)->Stop();
  done.wait();

  // A DPD request that can't be written ends the tunnel.
  p.DPD = 1;
  p.Keep = 100;
  session = std::make_shared<test::FakeSession>(net.calls, p);
  session->writeError = "broken pipe";
  tun = startCiscoTunnel(session, net);
  ASSERT_TRUE(tun);
  done = std::async(std::launch::async, [&] { (*tun)->waitDone(); });
  EXPECT_EQ(done.wait_for(2500ms), std::future_status::ready);
  (*tun)->Stop();
}

TEST(LeftRoutes, OnlyOwnTaggedRoutesAreRemovedAndLogged) {
  test::FakeNet net;
  net.addDefault(2, "198.18.0.1", 0);
  MibIPforwardRow2 own;
  own.InterfaceLUID = 2;
  ASSERT_TRUE(own.DestinationPrefix.SetPrefix(IPPrefix::parse("198.18.0.9/32")));
  ASSERT_TRUE(own.NextHop.SetAddrPort(IPAddr::parse("198.18.0.1"), 0));
  own.Protocol = ownRouteProtocol;
  net.table.push_back(own);
  test::LogWatch log;
  removeLeftRoutes(net);
  EXPECT_EQ(net.calls.lines(),
            (Lines{"table 2", "delete route 2 198.18.0.9/32 via 198.18.0.1", "table 23"}));
  EXPECT_EQ(log.messages(), Lines{"هشدار: مسیر جامانده از اجرای قبلی حذف شد: 198.18.0.9/32"});
}

// The routes on the physical interface outlive a crash of the program (the adapter's own go
// with the adapter): the journal lists each before it exists and until it is gone.
TEST_F(TunnelTest, JournalListsThePhysicalRoutesWhileTheyAreThere) {
  test::TempDir tmp;
  net.journal = tmp.file("routes.journal");
  const std::string serverLine = "route 2 198.18.0.9/32 198.18.0.1\n";
  const std::string excludeLine = "route 2 198.18.64.0/18 198.18.0.1\n";
  Lines seen;  // the journal at each change of the physical interface's routes
  net.onCall = [&](const std::string& call) {
    if (call.find(" route 2 ") != std::string::npos) {
      seen.push_back(call + ": " + test::slurp(net.journal));
    }
  };
  net.failures["add route 2 198.18.64.0/18"] = "refused";
  auto tun = start();
  ASSERT_TRUE(tun) << tun.error().message();
  EXPECT_EQ(test::slurp(net.journal), serverLine) << "a route the system refused is not listed";
  (*tun)->Stop();
  EXPECT_FALSE(fileExists(net.journal));
  EXPECT_EQ(seen,
            (Lines{
                "add route 2 198.18.0.9/32 via 198.18.0.1 metric 0: " + serverLine,
                "add route 2 198.18.64.0/18 via 198.18.0.1 metric 0: " + serverLine + excludeLine,
                "delete route 2 198.18.0.9/32 via 198.18.0.1: " + serverLine,
            }));

  // A start that fails after placing its routes takes them and the journal away.
  net.failures.clear();
  net.adapterSessionError = "no session";
  ASSERT_FALSE(start());
  EXPECT_FALSE(fileExists(net.journal));
}

TEST(LeftRoutes, TheJournalOfARunThatCrashedIsUndoneOnce) {
  test::TempDir tmp;
  test::FakeNet net;
  net.journal = tmp.file("routes.journal");
  ASSERT_TRUE(writeFileAtomic(net.journal,
                              "route 2 198.18.0.9/32 198.18.0.1\n"
                              "route 2 198.18.64.0/18 198.18.0.1\n"
                              "route 5 10.0.0.0/8 198.18.0.1\n"  // already gone
                              "route x 10.1.0.0/16 198.18.0.1\n"
                              "route 2 10.2.0.0/33 198.18.0.1\n"
                              "something else\n"));
  net.failures["delete route 5 "] = "not found";
  test::LogWatch log;
  removeLeftRoutes(net);
  EXPECT_EQ(net.calls.lines(),
            (Lines{"delete route 2 198.18.0.9/32 via 198.18.0.1",
                   "delete route 2 198.18.64.0/18 via 198.18.0.1",
                   "delete route 5 10.0.0.0/8 via 198.18.0.1", "table 2", "table 23"}));
  EXPECT_EQ(log.messages(), (Lines{"هشدار: مسیر جامانده از اجرای قبلی حذف شد: 198.18.0.9/32",
                                   "هشدار: مسیر جامانده از اجرای قبلی حذف شد: 198.18.64.0/18"}));
  EXPECT_FALSE(fileExists(net.journal));
  net.calls.clear();
  removeLeftRoutes(net);
  EXPECT_EQ(net.calls.lines(), (Lines{"table 2", "table 23"}));
}

}  // namespace
}  // namespace tv
