// Throughput and CPU through the real proxy core as the program runs it (tarvelin-dev-core, its
// own document), against the same core run by hand with a minimal document of its own for the
// same server, in the same run: VLESS+REALITY, Trojan, Shadowsocks 2022 and WireGuard, iperf3
// from the client namespace to the "internet" namespace behind the server. Also the time from
// "/api/connect" to the first byte fetched through the tunnel. Needs root; takes about 6 min.
//
//   core_bench [--ladder] [kind...]   kinds: vless-reality trojan ss-2022 wireguard (default: all)
//
// --ladder also runs the program's own document by hand, whole and without each part that a
// minimal document lacks, to show what each part costs.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "engine/payload.h"
#include "proxy/links.h"
#include "proxy/wireguard.h"
#include "support/built.h"
#include "support/child.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/proc_util.h"
#include "support/proxy_peer.h"

using namespace std::chrono;
using tv::Json;
using tv::test::ProxyKind;
using tv::test::ProxyPeer;
using tv::test::shellOutput;

namespace {

constexpr int runs = 3;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// User and system CPU time of a process and of its children still running, in clock ticks.
double cpuTicks(pid_t pid) {
  double total = 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  if (line.empty()) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) total += std::stod(field);
    if (i == 15) break;
  }
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream kids(task.path() / "children");
    for (pid_t c; kids >> c;) total += cpuTicks(c);
  }
  return total;
}

double cpuSeconds(pid_t pid) { return cpuTicks(pid) / double(sysconf(_SC_CLK_TCK)); }

// Bits per second received by the iperf3 server in a 10 s TCP test, 0 on failure.
double iperf() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto j = tv::parseJson(
        shellOutput(std::string("iperf3 -J -t 10 -c ") + ProxyPeer::internetIP));
    const double bps = j ? j->value("/end/sum_received/bits_per_second"_json_pointer, 0.0) : 0.0;
    if (bps > 0) return bps;
    std::this_thread::sleep_for(seconds(1));
  }
  return 0;
}

bool fetched() {
  return shellOutput(std::string("curl -s -m 1 -o /dev/null -w '%{http_code}' http://") +
                     ProxyPeer::internetIP + ":" + std::to_string(ProxyPeer::sitePort) +
                     "/peer") == "200";
}

struct Figures {
  double bps = 0, cpuPerGbit = 0;
};

// Three iperf3 runs while the tunnel of `pid` (and its children) is up.
Figures measure(pid_t pid, const char* who) {
  std::vector<double> bps, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpuSeconds(pid);
    const double b = iperf();
    const double c1 = cpuSeconds(pid);
    bps.push_back(b);
    if (b > 0) cpu.push_back((c1 - c0) / (b * 10 / 1e9));
    std::printf("  %s run %d: %.0f Mbit/s\n", who, i + 1, b / 1e6);
    std::fflush(stdout);
  }
  return {median(bps), median(cpu)};
}

// The minimal document a user of the core would write by hand for the same server: a TUN
// inbound routing everything, the server, nothing else. Its TUN device takes the packet size of
// ours (1500; the core's own default is 65535), so that both carry the same packets and the
// difference is what the rest of our document costs.
Json minimalDocument(const std::string& link, bool wireguard) {
  Json server = wireguard ? tv::wgToEndpoint(link) : tv::parseLink(link)->Outbound;
  server["tag"] = "proxy";
  Json doc = {
      {"log", {{"level", "warn"}}},
      {"inbounds",
       Json::array({{{"type", "tun"},
                     {"interface_name", "tvref"},
                     {"address", Json::array({"172.19.0.1/30"})},
                     {"mtu", 1500},
                     {"auto_route", true},
                     {"strict_route", true},
                     {"stack", "gvisor"}}})},
      {"route", {{"final", "proxy"}, {"auto_detect_interface", true}}},
  };
  if (wireguard) {
    doc["endpoints"] = Json::array({server});
  } else {
    doc["outbounds"] = Json::array({server});
  }
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  const tv::test::TestCA& ca = tv::test::processCA();
  if (!tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  tv::test::TempDir dir;
  const std::string gzPath = tv::test::coreGz();
  auto gz = tv::readFile(gzPath);
  if (!gz) {
    std::fprintf(stderr, "%s: %s\n", gzPath.c_str(), gz.error().message().c_str());
    return 1;
  }
  // The core both sides run: the program's own image, extracted the program's way.
  const std::string coreExe = tv::installSingBox(dir.file("core"), *gz);
  ProxyPeer peer(ca, coreExe);
  if (!peer.ok()) {
    std::fprintf(stderr, "proxy peer: %s\n", peer.log().c_str());
    return 1;
  }
  tv::test::Child iperfServer("/usr/sbin/ip", {"netns", "exec", peer.internetNetns(), "iperf3",
                                               "-s", "--logfile", "/dev/null"});
  std::this_thread::sleep_for(milliseconds(300));

  std::vector<ProxyKind> kinds = {ProxyKind::VlessReality, ProxyKind::Trojan,
                                  ProxyKind::Shadowsocks2022, ProxyKind::WireGuard};
  const bool ladder = argc > 1 && std::string(argv[1]) == "--ladder";
  if (argc > (ladder ? 2 : 1)) {
    std::vector<ProxyKind> chosen;
    for (int i = ladder ? 2 : 1; i < argc; ++i) {
      for (const auto k : kinds) {
        if (tv::test::proxyKindName(k) == std::string(argv[i])) chosen.push_back(k);
      }
    }
    kinds = chosen;
  }

  // One service for the whole run: its fixed ports can't be taken again at once.
  tv::test::FakeService service(ca);

  struct Row {
    std::string kind;
    Figures ours, ref;
    double firstByteMs = 0;
    std::vector<std::pair<std::string, Figures>> steps;  // --ladder
  };
  // Runs the core by hand on doc and measures it.
  const auto byHand = [&](const Json& doc, const char* who) {
    (void)tv::writeFileAtomic(dir.file("hand.json"), doc.dump(2), 0600);
    tv::test::Child core(coreExe, {"run", "-c", dir.file("hand.json")});
    const auto t0 = steady_clock::now();
    while (!fetched() && steady_clock::now() - t0 < seconds(15)) {
    }
    const Figures f = measure(core.pid(), who);
    core.signal(SIGTERM);
    (void)core.wait(seconds(5));
    return f;
  };
  std::vector<Row> rows;
  for (const auto kind : kinds) {
    Row row{tv::test::proxyKindName(kind), {}, {}, 0, {}};
    std::printf("%s\n", row.kind.c_str());
    const bool wireguard = kind == ProxyKind::WireGuard;
    const std::string link = peer.link(kind);

    // The program, with a service that lists this one server (changed while no program runs:
    // the service reads it without a lock).
    {
      service.wgPeers = "[]";
      service.links.clear();
      if (wireguard) {
        service.wgPeers = Json::array({{{"server_name", row.kind}, {"config", link}}}).dump();
      } else {
        service.links = {link};
      }
      tv::test::AppHome h;
      h.program = tv::test::devCoreBin();
      auto app = h.start();
      int status = 0;
      h.call("POST", "/api/login", Json({{"username", "ali"}, {"password", service.pass}}).dump(),
             &status);
      const Json st = h.call("GET", "/api/status");
      std::string id;
      for (const auto& s : st["account"]["servers"]) id = s.value("id", "");
      const auto t0 = steady_clock::now();
      const Json r = h.call("POST", "/api/connect", Json({{"id", id}}).dump(), &status);
      if (status != 200) {
        std::fprintf(stderr, "connect failed: %s\n", r.dump().c_str());
        return 1;
      }
      while (!fetched() && steady_clock::now() - t0 < seconds(15)) {
      }
      row.firstByteMs = duration<double, std::milli>(steady_clock::now() - t0).count();
      row.ours = measure(app->pid(), "tarvelin-dev-core");
      const auto written = tv::readFile(h.workFile("config.json"));
      h.call("POST", "/api/disconnect");
      app->signal(SIGTERM);
      (void)app->wait(seconds(5));
      // While the work folder is there: the document names the rule sets in it.
      const auto doc = written ? tv::parseJson(*written) : std::nullopt;
      if (ladder && doc) {
        const auto withoutSniffing = [](Json& d) {
          Json& rules = d["route"]["rules"];
          for (auto it = rules.begin(); it != rules.end();) {
            it = it->value("action", "") == "sniff" ? rules.erase(it) : it + 1;
          }
        };
        const std::pair<const char*, std::function<void(Json&)>> steps[] = {
            {"ours by hand", [](Json&) {}},
            {"without the clash API", [](Json& d) { d.erase("experimental"); }},
            {"without sniffing", withoutSniffing},
            {"without both",
             [&](Json& d) {
               d.erase("experimental");
               withoutSniffing(d);
             }},
        };
        for (const auto& [name, change] : steps) {
          Json variant = *doc;
          change(variant);
          row.steps.emplace_back(name, byHand(variant, name));
        }
      }
    }

    // The same core by hand.
    row.ref = byHand(minimalDocument(link, wireguard), "sing-box by hand");
    rows.push_back(row);
  }

  std::printf("\niperf3 TCP to the internet namespace, median of %d x 10 s, same run:\n", runs);
  std::printf("%-15s %12s %12s %7s %16s %16s %14s\n", "link", "ours Mbit/s", "ref Mbit/s",
              "ratio", "ours CPU s/Gbit", "ref CPU s/Gbit", "connect->byte");
  for (const auto& r : rows) {
    std::printf("%-15s %12.0f %12.0f %7.2f %16.2f %16.2f %11.0f ms\n", r.kind.c_str(),
                r.ours.bps / 1e6, r.ref.bps / 1e6, r.ref.bps > 0 ? r.ours.bps / r.ref.bps : 0.0,
                r.ours.cpuPerGbit, r.ref.cpuPerGbit, r.firstByteMs);
  }
  std::printf("(ours: tarvelin-dev-core and its core; ref: the core alone)\n");
  for (const auto& r : rows) {
    for (const auto& [name, f] : r.steps) {
      std::printf("%-15s %-24s %8.0f Mbit/s  ratio to ref %.2f  CPU %.2f s/Gbit\n", r.kind.c_str(),
                  name.c_str(), f.bps / 1e6, r.ref.bps > 0 ? f.bps / r.ref.bps : 0.0, f.cpuPerGbit);
    }
  }
  return 0;
}
