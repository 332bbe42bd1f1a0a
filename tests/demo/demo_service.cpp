// The VPN service of the tests as a program of its own.
//
//   tarvelin-demo-service                  the local demo: every server of the demo account
//                                          connects for real, each in network namespaces of its
//                                          own; prints the address and the demo sign-in
//   tarvelin-demo-service --control PORT   for the browser tests, which run it inside their
//                                          network namespace: tarvelin-dev on loopback with the
//                                          stand-in proxy core, and a control API on
//                                          127.0.0.1:PORT
//
// The local demo runs tarvelin-dev-core (the real proxy core) in a network namespace of its
// own, the user's "machine", whose gateway is a sing-box server with an "internet" behind it
// (a site, a resolver, the exit-address services); beside it a real ocserv, whose traffic also
// reaches that internet. The page is forwarded to the host's 127.0.0.1:8765, and the site, as
// the demo's machine reaches it, to 127.0.0.1:8766. Nothing else of the host is touched. The
// service's CA is trusted only inside a private mount namespace that this program and the
// program it runs share. Needs root. Ctrl-C (or SIGTERM) stops everything it started.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"
#include "engine/payload.h"
#include "support/built.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/ocserv_peer.h"
#include "support/proc_util.h"
#include "support/proxy_peer.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

const char* const kUser = "demo";
const char* const kPass = "demo-1234";

// A share link's name, percent-encoded as the service writes it.
std::string fragment(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

std::string vmessLink(const std::string& name, int port) {
  const Json j = {{"v", "2"}, {"ps", name}, {"add", "127.0.0.1"}, {"port", std::to_string(port)},
                  {"id", "5c4c1e0a-7d0e-4a4b-8f3e-9a1b2c3d4e5f"}, {"aid", "0"}, {"net", "tcp"},
                  {"type", "none"}, {"tls", "tls"}};
  return "vmess://" + base64Encode(j.dump());
}

// A dozen servers of every kind in several countries. Ports 9441..9445 (the service) and 9461,
// 9462 (exit information) listen, so those servers measure a latency; port 1 refuses at once.
Json demoCatalogue() {
  const std::string uuid = "0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e";
  Json links = {
      "vless://" + uuid + "@127.0.0.1:9441?security=tls&sni=de.example#" + fragment("آلمان - فرانکفورت"),
      vmessLink("Netherlands Amsterdam", 9442),
      "trojan://secret@127.0.0.1:9443?sni=tr.example#" + fragment("ترکیه - استانبول"),
      "ss://" + base64Encode("aes-256-gcm:demo-secret") + "@127.0.0.1:9444#" + fragment("France Paris"),
      "vless://" + uuid + "@127.0.0.1:9445?security=tls&sni=us.example#" + fragment("United States - New York"),
      "vless://" + uuid + "@127.0.0.1:1?security=tls&sni=fi.example#" + fragment("Finland Helsinki"),
      "trojan://secret@127.0.0.1:1#" + fragment("Japan Tokyo"),
  };
  Json wg = Json::array({{{"server_name", "WireGuard آلمان"}, {"config", wgConfigText(9461)}},
                         {{"server_name", "WireGuard Canada"}, {"config", wgConfigText(1)}}});
  Json cisco = Json::array({
      {{"server_name", "Cisco ترکیه"}, {"server", "127.0.0.1:9462"}, {"username", ""}, {"password", ""}},
      {{"server_name", "Cisco Germany"}, {"server", "127.0.0.1:9441"}, {"username", ""}, {"password", ""}},
      {{"server_name", "Cisco USA"}, {"server", "127.0.0.1:1"}, {"username", ""}, {"password", ""}},
  });
  Json me = {{"username", kUser},
             {"usage", {{"used_bytes", 7516192768LL}, {"upload_bytes", 1610612736LL}, {"download_bytes", 5905580032LL}}},
             {"plan", {{"quota_mb", 51200}, {"simultaneous_use", 2}}},
             {"active_list", Json::array({{{"ip", "203.0.113.24"}, {"used_bytes", 2147483648LL}}})}};
  return {{"links", links}, {"wgPeers", wg}, {"ciscoPeers", cisco}, {"me", me}};
}

Json demoExits() {
  return Json::array({
      {{"body", {{"status", "success"}, {"query", "185.220.101.7"}, {"city", "Frankfurt"}, {"country", "Germany"}, {"countryCode", "DE"}}}},
      {{"body", {{"status", "success"}, {"query", "94.102.51.9"}, {"city", "Amsterdam"}, {"country", "Netherlands"}, {"countryCode", "NL"}}}},
      {{"body", {{"status", "success"}, {"query", "31.13.72.3"}, {"city", "Istanbul"}, {"country", "Türkiye"}, {"countryCode", "TR"}}}},
  });
}

// Answers of the geolocation service, taken in turn: {"body": object, "delayMs": n}.
class ExitService {
 public:
  ExitService() {
    FakeOptions o;
    o.port = 9461;
    geo_ = std::make_unique<HttpsFake>(HttpsFake::PlainHttp{}, o);
    geo_->on("/json/", [this](const FakeRequest&) {
      std::lock_guard lock(mu_);
      if (replies_.empty()) return FakeReply::json(200, R"({"status":"fail"})");
      const Json& r = replies_[next_++ % replies_.size()];
      FakeReply reply = FakeReply::json(200, r.value("body", Json::object()).dump());
      reply.delay = std::chrono::milliseconds(r.value("delayMs", 0));
      return reply;
    });
  }
  void set(Json replies) {
    std::lock_guard lock(mu_);
    replies_ = replies.is_array() ? std::move(replies) : Json::array();
    next_ = 0;
  }

 private:
  std::mutex mu_;
  Json replies_ = Json::array();
  std::size_t next_ = 0;
  std::unique_ptr<HttpsFake> geo_;
};

struct Demo {
  explicit Demo(const TestCA& ca) : service(ca) {
    service.user = kUser;
    service.pass = kPass;
    FakeOptions a;
    a.port = 9462;
    // The address service has nothing to say, so an exit lookup whose geolocation fails finds
    // no address.
    addr = std::make_unique<HttpsFake>(ca, a);
    addr->onAny([](const FakeRequest&) { return FakeReply::text(503, ""); });
  }

  // Stops the program; the service's data may change only while it is stopped, since the
  // service's handlers read it without a lock.
  void stop() {
    if (!app) return;
    app->signal(SIGTERM);
    (void)app->wait(5s);
    app.reset();  // kills and reaps a program that is still running
  }
  bool start() {
    app = std::make_unique<Child>(devBin(), std::vector<std::string>{}, home->env());
    return app->waitForLine("Tarvelin is running", 10s).has_value();
  }
  void configure(const Json& c) {
    const Json d = demoCatalogue();
    const Json& links = c.contains("links") ? c["links"] : d["links"];
    service.links.clear();
    for (const auto& l : links) service.links.push_back(l.get<std::string>());
    service.wgPeers = (c.contains("wgPeers") ? c["wgPeers"] : d["wgPeers"]).dump();
    service.ciscoPeers = (c.contains("ciscoPeers") ? c["ciscoPeers"] : d["ciscoPeers"]).dump();
    service.me = (c.contains("me") ? c["me"] : d["me"]).dump();
    service.loginDelayMs = c.value("loginDelayMs", 0);
    exits.set(c.contains("exits") ? c["exits"] : demoExits());
  }

  FakeService service;
  std::unique_ptr<HttpsFake> addr;
  ExitService exits;
  std::unique_ptr<AppHome> home = std::make_unique<AppHome>();
  std::unique_ptr<Child> app;
  std::mutex mu;  // one control request at a time
};

FakeReply done(bool ok, const std::string& what) {
  return ok ? FakeReply::json(200, R"({"ok":true})")
            : FakeReply::json(500, Json({{"error", what}}).dump());
}

// The browser tests' handle on the demo: each test starts from a fresh program and home folder
// with the catalogue it needs.
std::unique_ptr<HttpsFake> controlAPI(Demo& demo, int port) {
  FakeOptions o;
  o.port = port;
  auto ctl = std::make_unique<HttpsFake>(HttpsFake::PlainHttp{}, o);
  ctl->on("/reset", [&demo](const FakeRequest& r) {
    std::lock_guard lock(demo.mu);
    demo.stop();
    demo.home = std::make_unique<AppHome>();
    demo.configure(parseJson(r.body).value_or(Json::object()));
    return done(demo.start(), "tarvelin-dev did not start");
  });
  // Stop and start keep the home folder: a saved sign-in, prefs.json and the like survive.
  ctl->on("/stop", [&demo](const FakeRequest&) {
    std::lock_guard lock(demo.mu);
    demo.stop();
    return done(true, "");
  });
  ctl->on("/start", [&demo](const FakeRequest& r) {
    std::lock_guard lock(demo.mu);
    demo.stop();
    const Json c = parseJson(r.body).value_or(Json::object());
    demo.service.loginDelayMs = c.value("loginDelayMs", 0);
    if (c.contains("exits")) demo.exits.set(c["exits"]);
    return done(demo.start(), "tarvelin-dev did not start");
  });
  return ctl;
}

// A TCP listener on the host's loopback, made before the demo leaves the host's network
// namespace: it stays there, while every connection it forwards is dialled from inside.
int listenOnHost(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int dial(const char* ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Copies both ways until either side closes.
void relay(int a, int b) {
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[65536];
  for (;;) {
    if (poll(p, 2, -1) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      done = n <= 0;
      for (ssize_t at = 0; !done && at < n;) {
        const ssize_t w = send(p[1 - i].fd, buf + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
        done = w <= 0;
        at += w;
      }
    }
    if (done) break;
  }
  close(a);
  close(b);
}

// Forwards every connection to the host's listener to ip:port as the demo's machine reaches it.
void forward(int listener, std::string ip, int port) {
  std::thread([listener, ip, port] {
    for (;;) {
      const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([c, ip, port] {
        const int d = dial(ip.c_str(), port);
        if (d < 0) {
          close(c);
          return;
        }
        relay(c, d);
      }).detach();
    }
  }).detach();
}

// Runs f on a thread of its own inside the named network namespace; the programs it starts
// (ip, ocserv) start there too.
void inNetns(const std::string& netns, const std::function<void()>& f) {
  std::thread([&] {
    const int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) f();
    if (fd >= 0) close(fd);
  }).join();
}

// Both servers stand behind the machine's one gateway, as on the internet: the proxy server's
// namespace also routes, but only between the machine and ocserv, and ocserv's namespace passes
// what comes out of its tunnel on to the internet, under its own address there.
bool routeToOcserv(const std::string& gateway, const OcservPeer& oc, const ProxyPeer& peer) {
  const std::string g = "ip netns exec " + gateway + " ";
  const std::string o = oc.netns(), i = peer.internetNetns();
  const std::string client = ProxyPeer::clientIP, server = OcservPeer::serverIP;
  const std::string out = shellOutput(
      g + "sysctl -qw net.ipv4.ip_forward=1 && " + g + "nft add table ip tvdemo && " + g +
      "nft add chain ip tvdemo pass '{ type filter hook forward priority 0 ; policy drop ; }' && " +
      g + "nft add rule ip tvdemo pass ip saddr " + client + " ip daddr " + server + " accept && " +
      g + "nft add rule ip tvdemo pass ip saddr " + server + " ip daddr " + client + " accept && " +
      "ip -n " + o + " route add " + client + " via " + OcservPeer::clientIP + " && " +
      "ip link add tvdo0 netns " + o + " type veth peer name tvdi0 netns " + i + " && " +
      "ip -n " + o + " addr add 192.0.2.1/30 dev tvdo0 && ip -n " + o + " link set tvdo0 up && " +
      "ip -n " + i + " addr add 192.0.2.2/30 dev tvdi0 && ip -n " + i + " link set tvdi0 up && " +
      "ip -n " + o + " route add default via 192.0.2.2 && " +
      "ip netns exec " + o + " sysctl -qw net.ipv4.ip_forward=1 && " +
      "ip netns exec " + o + " nft add table ip tvdemo && " +
      "ip netns exec " + o + " nft add chain ip tvdemo post "
      "'{ type nat hook postrouting priority 100 ; }' && " +
      "ip netns exec " + o + " nft add rule ip tvdemo post oifname tvdo0 masquerade && " +
      "echo joined");
  if (out != "joined\n") std::fprintf(stderr, "%s", out.c_str());
  return out == "joined\n";
}

// The local demo: the account's servers, every one of them real.
int runLocalDemo(const sigset_t& signals) {
  if (devCoreBin().empty()) {
    std::fprintf(stderr, "this build carries no proxy core (scripts/build-core.sh needs Go)\n");
    return 1;
  }
  const int page = listenOnHost(8765), site = listenOnHost(8766);
  if (page < 0 || site < 0) {
    std::fprintf(stderr, "127.0.0.1:8765 or 127.0.0.1:8766 is taken (is Tarvelin running?)\n");
    return 1;
  }
  TestCA ca;
  TempDir scratch;
  // Both namespaces can only be entered while this process has a single thread.
  if (!trustCAInPrivateMounts(ca.certPem(), scratch.path()) || !enterPrivateNetwork()) {
    std::fprintf(stderr, "cannot make the demo's namespaces (run as root)\n");
    return 1;
  }
  auto gz = readFile(coreGz());
  if (!gz) {
    std::fprintf(stderr, "no proxy core: %s\n", gz.error().message().c_str());
    return 1;
  }
  std::printf("Starting the demo's servers...\n");
  std::fflush(stdout);
  ProxyPeer peer(ca, installSingBox(scratch.file("core"), *gz));
  if (!peer.ok()) {
    std::fprintf(stderr, "the demo's proxy server did not start:\n%s\n", peer.log().c_str());
    return 1;
  }
  OcservOptions options;
  options.users = {{kUser, kPass}};
  options.fullTunnel = true;
  options.clientDefaultRoute = false;
  // ocserv hangs off the gateway, not off the machine.
  std::unique_ptr<OcservPeer> oc;
  inNetns(peer.serverNetns(), [&] { oc = std::make_unique<OcservPeer>(ca, options); });
  if (!oc || !oc->ok() || !routeToOcserv(peer.serverNetns(), *oc, peer)) {
    std::fprintf(stderr, "the demo's AnyConnect server did not start:\n%s\n",
                 oc ? oc->log().c_str() : "");
    return 1;
  }

  FakeService service(ca);
  service.user = kUser;
  service.pass = kPass;
  for (const auto kind : {ProxyKind::VlessReality, ProxyKind::VlessVision, ProxyKind::VmessTcp,
                          ProxyKind::VmessWs, ProxyKind::Trojan, ProxyKind::Shadowsocks2022,
                          ProxyKind::ShadowsocksAes256}) {
    service.links.push_back(peer.link(kind));
  }
  service.wgPeers =
      Json::array({{{"server_name", "WireGuard"}, {"config", peer.link(ProxyKind::WireGuard)}}}).dump();
  service.ciscoPeers = Json::array({{{"server_name", "Cisco AnyConnect"},
                                     {"server", oc->address()},
                                     {"username", ""},
                                     {"password", ""}}})
                           .dump();
  service.me = demoCatalogue()["me"].dump();

  AppHome home;
  home.program = devCoreBin();
  Child app(home.program, {}, home.env());
  if (!app.waitForLine("Tarvelin is running", 10s)) {
    std::fprintf(stderr, "tarvelin-dev-core did not start:\n%s\n", app.output().c_str());
    return 1;
  }
  forward(page, "127.0.0.1", 8765);
  forward(site, ProxyPeer::internetIP, ProxyPeer::sitePort);
  std::printf("Tarvelin demo is running.\n"
              "  Open:      http://127.0.0.1:8765/\n  User name: %s\n  Password:  %s\n"
              "Every server connects for real, inside the demo's own network namespaces. Once\n"
              "connected, http://127.0.0.1:8766/peer shows the address the demo's internet sees\n"
              "you come from: the proxy server's %s, or the AnyConnect server's 192.0.2.1.\n"
              "Press Ctrl-C to stop.\n",
              kUser, kPass, ProxyPeer::exitIP);
  std::fflush(stdout);
  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  app.signal(SIGTERM);
  (void)app.wait(10s);
  return 0;
}

int run(int argc, char** argv) {
  int controlPort = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--control" && i + 1 < argc) {
      controlPort = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--control PORT]\n", argv[0]);
      return 2;
    }
  }
  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (controlPort == 0) return runLocalDemo(set);

  // The mount namespace can only be entered while this process has a single thread.
  TestCA ca;
  TempDir scratch;
  if (!trustCAInPrivateMounts(ca.certPem(), scratch.path())) {
    std::fprintf(stderr, "cannot trust the demo CA in a private mount namespace (run as root)\n");
    return 1;
  }
  Demo demo(ca);
  demo.configure(Json::object());
  std::unique_ptr<HttpsFake> ctl;
  if (controlPort > 0) ctl = controlAPI(demo, controlPort);
  if (!demo.start()) {
    std::fprintf(stderr, "tarvelin-dev did not start:\n%s\n", demo.app ? demo.app->output().c_str() : "");
    return 1;
  }
  std::printf("Tarvelin demo is running.\n  Open:      http://127.0.0.1:8765/\n  User name: %s\n  Password:  %s\n"
              "Press Ctrl-C to stop.\n",
              kUser, kPass);
  std::fflush(stdout);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  std::lock_guard lock(demo.mu);
  demo.stop();
  return 0;
}

}  // namespace
}  // namespace tv::test

int main(int argc, char** argv) { return tv::test::run(argc, argv); }
