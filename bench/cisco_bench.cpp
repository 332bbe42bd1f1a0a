// Throughput, CPU and latency of the built-in Cisco tunnel against a real ocserv, and the same
// iperf3 test through a reference TUN-over-TLS tunnel made with socat between the same two
// network namespaces, alternating in one run. Also the ping round trip through our tunnel and
// the time from "/api/connect" to the first answered ping. Needs root; takes about 90 s.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "support/child.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/ocserv_peer.h"
#include "support/proc_util.h"

using namespace std::chrono;
using tv::test::shellOutput;

namespace {

constexpr const char* refServerIP = "198.19.200.1";
constexpr int runs = 3;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * double(v.size() - 1) + 0.5)];
}

// User and system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// Bits per second received by the iperf3 server in a 10 s TCP test, 0 on failure. A test that
// fails to start (the server still busy with the last one) is tried once more.
double iperf(const std::string& server) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto j = tv::parseJson(shellOutput("iperf3 -J -t 10 -c " + server));
    const double bps = j ? j->value("/end/sum_received/bits_per_second"_json_pointer, 0.0) : 0.0;
    if (bps > 0) return bps;
    std::this_thread::sleep_for(seconds(1));
  }
  return 0;
}

bool answered(const std::string& ip) {
  return shellOutput("ping -n -c 1 -W 1 " + ip + " >/dev/null && echo ok") == "ok\n";
}

}  // namespace

int main() {
  const tv::test::TestCA& ca = tv::test::processCA();
  if (!tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  tv::test::OcservOptions options;
  options.users = {{"ali", "p@ss w0rd"}};
  tv::test::OcservPeer oc(ca, options);
  if (!oc.ok()) {
    std::fprintf(stderr, "ocserv: %s\n", oc.log().c_str());
    return 1;
  }
  tv::test::FakeService service(ca);
  service.ciscoPeers = R"([{"server":"198.18.0.1:4443","server_name":"Tehran"}])";
  tv::test::AppHome h;
  auto app = h.start();
  int status = 0;
  h.call("POST", "/api/login", tv::Json({{"username", "ali"}, {"password", service.pass}}).dump(), &status);

  // Connect: the answer, then the first ping through the tunnel that comes back.
  const auto t0 = steady_clock::now();
  const tv::Json r = h.call("POST", "/api/connect", R"({"id":"cisco-0"})", &status);
  const double connectMs = duration<double, std::milli>(steady_clock::now() - t0).count();
  if (status != 200) {
    std::fprintf(stderr, "connect failed: %s\n", r.dump().c_str());
    return 1;
  }
  while (!answered(oc.tunnelServerIP) && steady_clock::now() - t0 < seconds(10)) {
  }
  const double firstMs = duration<double, std::milli>(steady_clock::now() - t0).count();

  // The reference: socat carrying a TUN device over TLS 1.3, one record per packet.
  tv::test::TempDir dir;
  const auto leaf = ca.issue({oc.serverIP});
  (void)tv::writeFileAtomic(dir.file("ref.pem"), leaf.certPem, 0600);
  (void)tv::writeFileAtomic(dir.file("ref.key"), leaf.keyPem, 0600);
  const std::string tun = ",tun-type=tun,iff-no-pi,iff-up,tun-name=tvref";
  tv::test::Child refServer("/usr/sbin/ip", {"netns", "exec", oc.netns(), "socat",
      "openssl-listen:4445,reuseaddr,verify=0,cert=" + dir.file("ref.pem") + ",key=" + dir.file("ref.key"),
      std::string("TUN:") + refServerIP + "/24" + tun});
  std::this_thread::sleep_for(milliseconds(300));
  tv::test::Child refClient("/usr/bin/socat", {"openssl:198.18.0.1:4445,verify=0",
                                               "TUN:198.19.200.2/24" + tun});
  std::this_thread::sleep_for(milliseconds(500));
  const auto mtuOf = [](const std::string& prefix, const std::string& device) {
    const std::string out = shellOutput(prefix + "ip -o link show " + device + " 2>/dev/null");
    const auto at = out.find(" mtu ");
    return at == std::string::npos ? std::string("?") : out.substr(at + 5, out.find(' ', at + 5) - at - 5);
  };
  const std::string ourMTU = mtuOf("", "Tarvelin");
  const std::string ocMTU = mtuOf("ip netns exec " + oc.netns() + " ", "vpns0");
  // The same packet size as our tunnel's, so that both carry the same number of packets.
  shellOutput("ip link set tvref mtu " + ourMTU + "; ip netns exec " + oc.netns() +
              " ip link set tvref mtu " + ourMTU + " 2>/dev/null");
  if (!answered(refServerIP)) {
    std::fprintf(stderr, "the socat reference tunnel does not answer\n");
    return 1;
  }
  tv::test::Child iperfServer("/usr/sbin/ip", {"netns", "exec", oc.netns(), "iperf3", "-s", "--logfile", "/dev/null"});
  std::this_thread::sleep_for(milliseconds(300));

  std::vector<double> ours, ref, cpuPerGbit, refCpuPerGbit;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpuSeconds(app->pid());
    const double bps = iperf(oc.tunnelServerIP);
    const double c1 = cpuSeconds(app->pid());
    ours.push_back(bps);
    if (bps > 0) cpuPerGbit.push_back((c1 - c0) / (bps * 10 / 1e9));
    const double r0 = cpuSeconds(refClient.pid());
    const double rbps = iperf(refServerIP);
    const double r1 = cpuSeconds(refClient.pid());
    ref.push_back(rbps);
    if (rbps > 0) refCpuPerGbit.push_back((r1 - r0) / (rbps * 10 / 1e9));
    std::printf("run %d: ours %.0f Mbit/s, socat %.0f Mbit/s\n", i + 1, bps / 1e6, rbps / 1e6);
    std::fflush(stdout);
  }

  // Round trips through our tunnel.
  std::vector<double> rtt;
  std::istringstream lines(shellOutput(std::string("ping -n -c 300 -i 0.01 ") + oc.tunnelServerIP));
  for (std::string l; std::getline(lines, l);) {
    if (const auto at = l.find("time="); at != std::string::npos) rtt.push_back(std::stod(l.substr(at + 5)));
  }

  const double m = median(ours), mr = median(ref);
  std::printf("\nTUN MTU: ours and the reference's %s, ocserv's end %s\n", ourMTU.c_str(),
              ocMTU.c_str());
  std::printf("iperf3 TCP, median of %d x 10 s: ours %.0f Mbit/s, socat TUN-over-TLS %.0f Mbit/s, ratio %.2fx\n",
              runs, m / 1e6, mr / 1e6, mr > 0 ? m / mr : 0.0);
  if (!cpuPerGbit.empty() && !refCpuPerGbit.empty()) {
    std::printf("CPU per Gbit carried: tarvelin-dev %.2f s, socat client %.2f s\n", median(cpuPerGbit),
                median(refCpuPerGbit));
  }
  if (!rtt.empty()) {
    std::printf("ping RTT through the tunnel (%zu samples): p50 %.3f ms, p99 %.3f ms\n", rtt.size(),
                pct(rtt, 0.5), pct(rtt, 0.99));
  }
  std::printf("/api/connect answered after %.0f ms; first answered ping %.0f ms after the request\n",
              connectMs, firstMs);
  h.call("POST", "/api/disconnect");
  app->signal(SIGTERM);
  app->wait(seconds(5));
  return 0;
}
