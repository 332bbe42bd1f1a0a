#include "cisco/tunnel.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "base/fs.h"
#include "base/user_errors.h"
#include "cisco/cstp_net.h"
#include "cisco/cstp_session.h"
#include "logging/log.h"

namespace tv {
namespace {

constexpr const char* adapterName = "Tarvelin";
constexpr const char* adapterIPv6 = "fdfe:dcba:9876::1/126";
// Larger than any packet a CSTP frame can carry.
constexpr std::size_t maxPacket = 65535;

IPPrefix hostPrefix(const IPAddr& a) { return IPPrefix(a, a.bitLen()); }

}  // namespace

Result<PhysicalDefault> physicalDefault(NetSystem& sys) {
  auto rows = sys.GetIPForwardTable2(AF_INET_WIN);
  if (!rows) return rows.error();
  const MibIPforwardRow2* best = nullptr;
  for (const auto& row : *rows) {
    if (row.DestinationPrefix.PrefixLength != 0 || row.Metric >= 0x40000000u) continue;
    if (!best || row.Metric < best->Metric) best = &row;
  }
  if (!best) return Error("no default route found");
  IPAddr gw = best->NextHop.Addr();
  if (!gw.valid()) return Error("no default route found");
  return PhysicalDefault{gw, LUID{best->InterfaceLUID}};
}

Result<std::shared_ptr<CiscoTun>> startCiscoTunnel(std::shared_ptr<TunnelSession> session,
                                                   NetSystem& sys) {
  const TunnelParams& p = session->params();
  auto phy = physicalDefault(sys);
  if (!phy) return userError(ErrorKind::DefaultRouteUnknown, phy.error());

  auto made = sys.CreateAdapter(adapterName);
  if (!made) {
    logf("خطا: ساخت آداپتور wintun ناموفق: %v", made.error());
    return userError(ErrorKind::AdapterNeedsAdmin, made.error());
  }
  logf("آداپتور wintun ساخته شد");
  std::unique_ptr<Adapter> adapter = std::move(*made);
  const LUID luid = adapter->luid();
  // What a failed start undoes: the routes it placed on the physical interface, then the adapter
  // (which takes its addresses, routes and DNS with it).
  PhysicalRoutes phyRoutes(sys, phy->luid, phy->gateway);
  const auto undo = [&] {
    phyRoutes.removeAll();
    adapter->close();
  };

  const IPAddr ip = IPAddr::parse(p.IP);
  if (!ip.valid()) {
    undo();
    return userError(ErrorKind::AddressInvalid, p.IP);
  }
  if (Status st = sys.SetIPAddressesForFamily(luid, AF_INET_WIN,
                                              {IPPrefix(ip, cisco::maskPrefixLen(p.Netmask))});
      !st) {
    undo();
    return userError(ErrorKind::AddressNotSet, st.error());
  }
  if (Status st = sys.SetIPAddressesForFamily(luid, AF_INET6_WIN, {IPPrefix::parse(adapterIPv6)});
      !st) {
    logf("هشدار: تنظیم آدرس IPv6 آداپتور ناموفق: %v", st.error());
  }

  std::vector<IPAddr> dns;
  for (const auto& d : p.DNS) {
    if (IPAddr a = IPAddr::parse(d); a.valid()) dns.push_back(a);
  }
  if (!dns.empty()) {
    if (Status st = sys.SetDNS(luid, AF_INET_WIN, dns, {}); !st) {
      logf("هشدار: تنظیم DNS ناموفق: %v", st.error());
    }
  }

  // The address the session reached, not a fresh lookup: a name may have several, and by now the
  // lookup would already ask the tunnel's DNS.
  if (const IPAddr server = IPAddr::parse(p.ServerIP); !server.valid() || !server.is4()) {
    logf("هشدار: IP سرور Cisco پیدا نشد (%s)", p.Host);
  } else if (Status st = phyRoutes.add(hostPrefix(server)); !st) {
    logf("هشدار: مسیر میزبانِ سرور ناموفق: %v", st.error());
  }

  struct TunnelRoute {
    const char* destination;
    const char* nextHop;  // nullptr: the session's own address
    const char* failure;
  };
  const TunnelRoute tunnelRoutes[] = {
      {"0.0.0.0/1", nullptr, "خطا: افزودن مسیر پیشفرض تونل (۰/۱) ناموفق: %v"},
      {"128.0.0.0/1", nullptr, "خطا: افزودن مسیر پیشفرض تونل (۱۲۸/۱) ناموفق: %v"},
      {"::/1", "::", "هشدار: مسدودسازی IPv6 (۰) ناموفق: %v"},
      {"8000::/1", "::", "هشدار: مسدودسازی IPv6 (۸۰۰۰::) ناموفق: %v"},
  };
  for (const auto& r : tunnelRoutes) {
    const IPAddr hop = r.nextHop ? IPAddr::parse(r.nextHop) : ip;
    if (Status st = sys.AddRoute(luid, IPPrefix::parse(r.destination), hop, 0); !st) {
      logf(r.failure, st.error());
    }
  }

  for (const auto& entry : p.Excludes) {
    const IPPrefix net = parseCSTPNet(entry);
    if (!net.valid()) continue;
    if (!net.addr().is4()) {
      logf("هشدار: Split-Exclude IPv6 پشتیبانی نمیشود؛ نادیده گرفته شد: %s", entry);
      continue;
    }
    (void)phyRoutes.add(net);
  }

  if (Status st = adapter->startSession(); !st) {
    undo();
    return userError(ErrorKind::AdapterSessionFailed, st.error());
  }
  logf("مسیریابی Cisco تنظیم شد (IP %s)؛ تونل فعال است", p.IP);

  std::shared_ptr<CiscoTun> tun(
      new CiscoTun(std::move(adapter), std::move(session), std::move(phyRoutes)));
  tun->tunToServerTask = std::thread([t = tun.get()] { t->tunToServer(); });
  tun->serverToTunTask = std::thread([t = tun.get()] { t->serverToTun(); });
  tun->keepaliveTask = std::thread([t = tun.get()] { t->keepalive(); });
  return tun;
}

CiscoTun::CiscoTun(std::unique_ptr<Adapter> adapter, std::shared_ptr<TunnelSession> s,
                   PhysicalRoutes phyRoutes)
    : adapter(std::move(adapter)), s(std::move(s)), phyRoutes(std::move(phyRoutes)) {}

CiscoTun::~CiscoTun() { Stop(); }

void CiscoTun::signalStop() {
  {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
  }
  cv.notify_all();
  adapter->wake();
}

void CiscoTun::waitDone() {
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return closed; });
}

void CiscoTun::Stop() {
  {
    std::lock_guard lock(mu);
    if (stopDone) return;
    stopDone = true;
  }
  signalStop();
  // A closing frame goes out, and a pump blocked on the connection wakes up.
  s->Close();
  for (auto* t : {&tunToServerTask, &serverToTunTask, &keepaliveTask}) {
    if (t->joinable()) t->join();
  }
  adapter->close();
  phyRoutes.removeAll();
}

std::pair<std::int64_t, std::int64_t> CiscoTun::Counters() {
  return s ? s->Counters() : std::pair<std::int64_t, std::int64_t>{0, 0};
}

void CiscoTun::tunToServer() {
  std::vector<char> buf(maxPacket);
  while (true) {
    auto n = adapter->receive(buf);
    if (!n) break;
    // Only IPv4 goes through the tunnel; everything else the system sends is dropped.
    if (*n == 0 || (std::uint8_t(buf[0]) >> 4) != 4) continue;
    if (!s->writePacket(std::string_view(buf.data(), *n))) break;
  }
  signalStop();
}

namespace {

// The server's intervals, capped at an hour: a value near 2^31 would overflow three times itself
// and end the tunnel at once, and a longer one would let a dead server hold it for days.
int serverInterval(int seconds) { return std::min(seconds, 3600); }

}  // namespace

void CiscoTun::serverToTun() {
  const TunnelParams& p = s->params();
  const int longest = serverInterval(std::max(p.DPD, p.Keep));
  const std::chrono::milliseconds limit = std::chrono::seconds(longest < 1 ? 60 : 3 * longest);
  std::string payload;
  while (true) {
    auto type = s->readPacket(payload, limit);
    if (!type) break;
    if (*type == cisco::kFrameData) {
      // A full queue drops the packet, as a full ring would.
      if (!payload.empty()) {
        (void)adapter->send(payload);
      }
    } else if (*type == cisco::kFrameDpdRequest) {
      (void)s->writeFrame(cisco::kFrameDpdResponse, {});
    } else if (*type == cisco::kFrameDisconnect || *type == cisco::kFrameTerminate) {
      break;
    }
    // A keepalive (7), a DPD response and any other type only renew the read limit.
  }
  signalStop();
}

void CiscoTun::keepalive() {
  const int dpd = serverInterval(s->params().DPD);
  const std::chrono::seconds period(dpd < 1 ? 30 : dpd);
  std::unique_lock lock(mu);
  while (!cv.wait_for(lock, period, [&] { return closed; })) {
    lock.unlock();
    const bool ok = s->writeFrame(cisco::kFrameDpdRequest, {}).ok();
    lock.lock();
    if (!ok) break;
  }
  lock.unlock();
  signalStop();
}

PhysicalRoutes::PhysicalRoutes(NetSystem& sys, LUID luid, IPAddr gateway)
    : sys_(sys), luid_(luid), gateway_(std::move(gateway)), journal_(sys.routeJournal()) {}

Status PhysicalRoutes::add(const IPPrefix& destination) {
  std::vector<IPPrefix> next = routes_;
  next.push_back(destination);
  writeJournal(next);
  if (Status st = sys_.AddRoute(luid_, destination, gateway_, 0); !st) {
    writeJournal(routes_);
    return st;
  }
  routes_ = std::move(next);
  return {};
}

void PhysicalRoutes::removeAll() {
  for (const auto& r : routes_) (void)sys_.DeleteRoute(luid_, r, gateway_);
  routes_.clear();
  if (!journal_.empty()) removeFile(journal_);
}

void PhysicalRoutes::writeJournal(const std::vector<IPPrefix>& routes) {
  if (journal_.empty()) return;
  std::string text;
  for (const auto& r : routes) {
    text += "route " + std::to_string(luid_.Value) + " " + r.toString() + " " +
            gateway_.toString() + "\n";
  }
  // The route is needed for the tunnel to work at all; without its line it only outlives a crash.
  if (Status st = writeFileAtomic(journal_, text); !st) {
    logf("هشدار: ثبت مسیرها برای پاکسازی پس از خطا ناموفق: %v", st.error());
  }
}

namespace {

// The journal's lines, "route <interface LUID> <destination> <next hop>"; others are passed over.
void removeJournalRoutes(NetSystem& sys) {
  const std::string journal = sys.routeJournal();
  if (journal.empty()) return;
  auto text = readFile(journal);
  if (!text) return;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string word, luid, destination, nextHop;
    if (!(fields >> word >> luid >> destination >> nextHop) || word != "route") continue;
    LUID iface;
    const auto [end, ec] = std::from_chars(luid.data(), luid.data() + luid.size(), iface.Value);
    const IPPrefix dst = IPPrefix::parse(destination);
    const IPAddr hop = IPAddr::parse(nextHop);
    if (ec != std::errc() || end != luid.data() + luid.size() || !dst.valid() || !hop.valid()) {
      continue;
    }
    if (sys.DeleteRoute(iface, dst, hop)) {
      logf("هشدار: مسیر جامانده از اجرای قبلی حذف شد: %s", dst.toString());
    }
  }
  removeFile(journal);
}

}  // namespace

void removeLeftRoutes(NetSystem& sys) {
  removeJournalRoutes(sys);
  for (AddressFamily family : {AF_INET_WIN, AF_INET6_WIN}) {
    auto rows = sys.GetIPForwardTable2(family);
    if (!rows) continue;
    for (const auto& row : *rows) {
      if (row.Protocol != ownRouteProtocol) continue;
      const IPPrefix dst = row.DestinationPrefix.Prefix();
      if (sys.DeleteRoute(LUID{row.InterfaceLUID}, dst, row.NextHop.Addr())) {
        logf("هشدار: مسیر جامانده از اجرای قبلی حذف شد: %s", dst.toString());
      }
    }
  }
}

}  // namespace tv
