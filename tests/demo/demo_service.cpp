// The VPN service of the tests as a program of its own: tarvelin-dev against a demo account on
// loopback, with the stand-in proxy core, so the machine's traffic is never touched.
//
//   tarvelin-demo-service                  local demo: prints the address and the demo sign-in
//   tarvelin-demo-service --control PORT   also a control API on 127.0.0.1:PORT for the browser
//                                          tests, which run it inside their network namespace
//
// The service's CA is trusted only inside a private mount namespace that this program and
// tarvelin-dev share. Needs root. Ctrl-C (or SIGTERM) stops everything it started.
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"
#include "support/fake_service.h"
#include "support/netns.h"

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
    app = std::make_unique<Child>(TARVELIN_DEV_BIN, std::vector<std::string>{}, home->env());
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
