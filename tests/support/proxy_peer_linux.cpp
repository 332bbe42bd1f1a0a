/*
 * Builds a test network of two namespaces, fills it with HTTP sites, resolvers and a sing-box
 * server, and hands out links that match that server. Setup is a chain in which later stages use
 * what earlier ones produced, and the first failure stops it. Links and inbounds are built from
 * the same port constants and secrets, so the two must change together. Flags record which
 * namespaces and mounts exist, and destruction undoes just those. Namespace names lead to
 * processes and sockets alike: programs start through "ip netns exec", and the in-process sites
 * are created on a thread that has entered the namespace.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"
#include "support/proc_util.h"
#include "support/proxy_peer.h"

extern char** environ;

namespace tv::test {

using namespace std::chrono_literals;

namespace {

// The server's inbounds, one port each (WireGuard over UDP).
constexpr int vmessTcpPort = 10001;
// The TCP ports from vmessTcpPort to ssAesPort must stay consecutive, because listening() probes
// the whole range: a number without an inbound would never accept, and the start would time out.
constexpr int vmessWsPort = 10002;
constexpr int vlessVisionPort = 10003;
constexpr int vlessRealityPort = 10004;
constexpr int trojanPort = 10005;
constexpr int ss2022Port = 10006;
constexpr int ssAesPort = 10007;
constexpr int wireGuardPort = 10008;
constexpr int realityTargetPort = 8443;  // the TLS 1.3 server REALITY borrows its handshake from
// Goes into the issued certificate and into the sni of the TLS links, so that the client's check
// of the name matches.
constexpr const char* tlsName = "vpn.tarvelin.test";
// Must be the same in three places: the handshake target's certificate, the inbound's server_name
// and the link's sni.
constexpr const char* realityName = "reality.tarvelin.test";
constexpr const char* wsPath = "/tv-ws";
// The link gives the client this address and the server lists it in allowed_ips. WireGuard drops
// tunnel packets whose source is outside that list, so the two must agree.
constexpr const char* wgClientAddress = "10.7.0.2/32";
constexpr const char* wgServerAddress = "10.7.0.1/32";
constexpr const char* resolvConf = "/etc/resolv.conf";

// Two processes share a namespace when the inodes of their /proc ns entries are equal. A failed
// stat gives 0, so if neither entry can be read they compare as equal and setUp refuses to go on.
ino_t nsInode(const char* path) {
  struct stat st{};
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

// Runs f on a thread of its own inside the named network namespace: sockets f creates belong to
// that namespace for good, while the rest of the process stays where it is.
bool inNetns(const std::string& netns, const std::function<void()>& f) {
  bool entered = false;
  std::thread t([&] {
    const int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    // For a network namespace setns moves just the calling thread, and threads started from it
    // inherit the new one. No way back is needed, since this thread ends after f.
    entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    if (entered) f();
  });
  // After the join f has finished, and what it wrote through references is visible to the caller.
  t.join();
  return entered;
}

std::vector<std::string> peersOf(const HttpsFake* fake) {
  std::vector<std::string> out;
  // A site that was not created, or has been reset, counts as one without requests.
  if (fake) {
    for (const auto& r : fake->received()) out.push_back(r.peer);
  }
  return out;
}

// Numbers the peers of this process, so that two alive at once differ in namespace and link names.
std::atomic<int> peerCount{0};

}  // namespace

const char* proxyKindName(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::VmessTcp:
      return "vmess-tcp";
    case ProxyKind::VmessWs:
      return "vmess-ws";
    case ProxyKind::VlessVision:
      return "vless-vision";
    case ProxyKind::VlessReality:
      return "vless-reality";
    case ProxyKind::Trojan:
      return "trojan";
    case ProxyKind::Shadowsocks2022:
      return "ss-2022";
    case ProxyKind::ShadowsocksAes256:
      return "ss-aes-256-gcm";
    case ProxyKind::WireGuard:
      return "wireguard";
  }
  return "?";
}

ProxyPeer::ProxyPeer(const TestCA& ca, std::string singBox) : singBox_(std::move(singBox)) {
  const int n = peerCount++;
  const std::string base = "tvpx-" + std::to_string(getpid()) + "-" + std::to_string(n);
  serverNs_ = base + "-s";
  internetNs_ = base + "-i";
  // Linux allows 15 characters in an interface name. "tvpx0" fits, while the namespace form with a
  // long pid, such as "tvpx-1234567-0-s", has 16.
  clientLink_ = "tvpx" + std::to_string(n);
  ok_ = setUp(ca);
}

ProxyPeer::~ProxyPeer() {
  // The services of the internet namespace first: their sockets hold nothing of ours, but their
  // threads would serve on while the namespace goes.
  site_.reset();
  iranSite_.reset();
  iranNameSite_.reset();
  geo_.reset();
  addr_.reset();
  // The processes are found by namespace name, so this has to come before the namespaces are
  // deleted.
  killNamespace(serverNs_);
  killNamespace(internetNs_);
  serverPid_ = -1;
  // Deleting a namespace is finished by the kernel later, and the pair's end in ours lives on
  // until then: removing that end ourselves frees its name and its routes at once.
  if (serverNsMade_) run({"ip", "link", "delete", clientLink_});
  if (serverNsMade_) run({"ip", "netns", "delete", serverNs_});
  if (internetNsMade_) run({"ip", "netns", "delete", internetNs_});
  // MNT_DETACH takes the mount away even while a process has the file open. It happens before
  // dir_, which holds the mounted file, is destroyed.
  if (resolverMounted_) umount2(resolvConf, MNT_DETACH);
}

void ProxyPeer::note(const std::string& what) const { notes_ += what + "\n"; }

std::string ProxyPeer::serverLog() const {
  const auto text = readFile(dir_.file("server.log"));
  // When the log cannot be read, for example before the server's first start, the text is empty.
  return text ? *text : std::string();
}

std::string ProxyPeer::log() const { return notes_ + serverLog(); }

int ProxyPeer::run(const std::vector<std::string>& argv, std::string* out) const {
  std::string text;
  const int code = runProgram(argv, "", &text);
  if (out) *out = text;
  // Every non-zero exit is noted, also where the caller carries on, so a note alone does not prove
  // that setup failed.
  if (code != 0) note(failedRun(argv, code, text));
  return code;
}

pid_t ProxyPeer::spawnIn(const std::string& netns, const std::vector<std::string>& argv,
                         const std::string& logFile) const {
  // Appending keeps the output of the earlier run when restartServer() starts the server again
  // with the same log file.
  const int logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) return -1;
  // "ip netns exec" turns into the program itself, so the pid returned is the program's own, and a
  // signal or waitpid on it reaches no wrapper in between.
  std::vector<std::string> full = {"ip", "netns", "exec", netns};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, logFd, 1);
  posix_spawn_file_actions_adddup2(&fa, logFd, 2);
  pid_t pid = -1;
  // Success means that ip could be started. A program that ip cannot find shows up later, as an
  // early exit or as a port that does not open.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(logFd);
  if (pid <= 0) note("cannot start " + argv[0] + " in " + netns);
  return pid;
}

bool ProxyPeer::setUp(const TestCA& ca) {
  // Pid 1 stands for the machine's own namespaces. In the same network namespace, the steps below
  // would change the machine's real addresses and default route.
  if (nsInode("/proc/self/ns/net") == nsInode("/proc/1/ns/net")) {
    note("the test must run in a network namespace of its own (enterPrivateNetwork)");
    return false;
  }
  // In a shared mount namespace, the bind mount over /etc/resolv.conf would change name lookup for
  // the whole machine.
  if (nsInode("/proc/self/ns/mnt") == nsInode("/proc/1/ns/mnt")) {
    note("the test must run in a mount namespace of its own (processCA)");
    return false;
  }
  chmod(dir_.path().c_str(), 0755);
  // The configuration embeds the secrets, and the services need the namespaces and the certificate
  // files. The server comes last, because its REALITY inbound relies on the handshake target that
  // startServices() waits for.
  return makeSecrets() && makeNetwork() && writeServerConfig(ca) && startServices(ca) &&
         startServer();
}

bool ProxyPeer::makeSecrets() {
  const auto generate = [&](const std::vector<std::string>& what, std::string& out) {
    std::vector<std::string> argv = {singBox_, "generate"};
    argv.insert(argv.end(), what.begin(), what.end());
    std::string text;
    if (run(argv, &text) != 0) return false;
    // Cuts the line end the generator prints, which would otherwise become part of a password or
    // key. Output of line ends and blanks alone becomes empty and counts as a failure.
    const auto end = text.find_last_not_of(" \r\n");
    out = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    return !out.empty();
  };
  // "PrivateKey: ...\nPublicKey: ..." of the key-pair generators.
  const auto keyPair = [&](const char* kind, std::string& priv, std::string& pub) {
    std::string text;
    if (!generate({kind}, text)) return false;
    std::istringstream in(text);
    // Reads pairs of words, so "PrivateKey: abc" gives a label and its value. The order of the two
    // lines does not matter, and other labels are passed over.
    for (std::string label, value; in >> label >> value;) {
      if (label == "PrivateKey:") priv = value;
      if (label == "PublicKey:") pub = value;
    }
    return !priv.empty() && !pub.empty();
  };
  // Both sets come from the same generators, so a wrong secret is well formed: the link still
  // parses, and it is the server that has to refuse it.
  for (Secrets* s : {&good_, &wrong_}) {
    if (!generate({"uuid"}, s->uuid) || !generate({"rand", "--hex", "12"}, s->trojanPassword) ||
        !generate({"rand", "--base64", "16"}, s->ss2022Key) ||
        !generate({"rand", "--hex", "12"}, s->ssPassword) ||
        !keyPair("wg-keypair", s->wgClientPrivate, s->wgClientPublic)) {
      return false;
    }
  }
  return keyPair("reality-keypair", realityPrivate_, realityPublic_) &&
         generate({"rand", "--hex", "8"}, realityShortId_) &&
         keyPair("wg-keypair", wgServerPrivate_, wgServerPublic_);
}

bool ProxyPeer::makeNetwork() {
  const std::string s = serverNs_, i = internetNs_;
  // Namespaces of these names can only be left over from a killed run whose pid we now have.
  for (const auto& ns : {s, i}) {
    // Without this check, the usual case of no leftover would put a failed deletion into the log.
    if (access(("/run/netns/" + ns).c_str(), F_OK) == 0) run({"ip", "netns", "delete", ns});
  }
  if (run({"ip", "netns", "add", s}) != 0) return false;
  // Set at once, so that the destructor deletes this namespace even if the very next command
  // fails.
  serverNsMade_ = true;
  if (run({"ip", "netns", "add", i}) != 0) return false;
  internetNsMade_ = true;
  const std::string c = clientLink_;
  const std::vector<std::vector<std::string>> steps = {
      // The client and its gateway, the server.
      {"ip", "link", "add", c, "type", "veth", "peer", "name", "to-client", "netns", s},
      {"ip", "addr", "add", std::string(clientIP) + "/24", "dev", c},
      {"ip", "link", "set", c, "up"},
      {"ip", "link", "set", "lo", "up"},
      {"ip", "route", "add", "default", "via", serverIP, "dev", c},
      {"ip", "-n", s, "addr", "add", std::string(serverIP) + "/24", "dev", "to-client"},
      {"ip", "-n", s, "link", "set", "to-client", "up"},
      {"ip", "-n", s, "link", "set", "lo", "up"},
      {"ip", "-n", s, "addr", "add", std::string(iranSiteIP) + "/32", "dev", "lo"},
      {"ip", "-n", s, "addr", "add", std::string(iranNameSiteIP) + "/32", "dev", "lo"},
      {"ip", "-n", s, "addr", "add", std::string(localDnsIP) + "/32", "dev", "lo"},
      // The server and the internet behind it.
      {"ip", "-n", s, "link", "add", "to-internet", "type", "veth", "peer", "name", "to-server",
       "netns", i},
      {"ip", "-n", s, "addr", "add", std::string(exitIP) + "/24", "dev", "to-internet"},
      {"ip", "-n", s, "link", "set", "to-internet", "up"},
      {"ip", "-n", s, "route", "add", std::string(dnsIP) + "/32", "via", internetIP},
      {"ip", "-n", i, "addr", "add", std::string(internetIP) + "/24", "dev", "to-server"},
      {"ip", "-n", i, "addr", "add", std::string(dnsIP) + "/32", "dev", "lo"},
      {"ip", "-n", i, "link", "set", "to-server", "up"},
      {"ip", "-n", i, "link", "set", "lo", "up"},
      // The gateway carries nothing of the client's to anywhere: only its proxy does.
      {"ip", "netns", "exec", s, "sysctl", "-q", "-w", "net.ipv4.ip_forward=0",
       "net.ipv6.conf.all.forwarding=0"},
  };
  for (const auto& step : steps) {
    if (run(step) != 0) return false;
  }
  // Names are looked up as on a user's machine: at the resolver its network names, here the
  // gateway, which lies behind the TUN device once the core runs.
  const std::string resolver = "nameserver " + std::string(serverIP) + "\n";
  if (!writeFileAtomic(dir_.file("resolv.conf"), resolver, 0644)) {
    note("cannot write resolv.conf");
    return false;
  }
  // The mount hides the real file within this mount namespace and leaves it unchanged on disk. It
  // is tied to the file as it is now: replacing the copy in dir_ by a rename later would not show
  // through.
  if (mount(dir_.file("resolv.conf").c_str(), resolvConf, nullptr, MS_BIND, nullptr) != 0) {
    note("cannot bind-mount resolv.conf");
    return false;
  }
  resolverMounted_ = true;
  return true;
}

bool ProxyPeer::writeServerConfig(const TestCA& ca) {
  // The two certificates serve different handshakes: this one the TLS inbounds, the next one the
  // openssl server behind REALITY.
  const TestCA::Leaf leaf = ca.issue({tlsName, serverIP});
  const TestCA::Leaf realityLeaf = ca.issue({realityName});
  if (!writeFileAtomic(dir_.file("server.pem"), leaf.certPem, 0644) ||
      !writeFileAtomic(dir_.file("server.key"), leaf.keyPem, 0600) ||
      !writeFileAtomic(dir_.file("reality.pem"), realityLeaf.certPem, 0644) ||
      !writeFileAtomic(dir_.file("reality.key"), realityLeaf.keyPem, 0600)) {
    note("cannot write the certificates");
    return false;
  }
  const auto inbound = [](const char* type, const char* tag, int port) {
    return Json{{"type", type}, {"tag", tag}, {"listen", serverIP}, {"listen_port", port}};
  };
  const Json certTls = {{"enabled", true},
                        {"certificate_path", dir_.file("server.pem")},
                        {"key_path", dir_.file("server.key")}};
  Json vmessTcp = inbound("vmess", "vmess-tcp", vmessTcpPort);
  // The braces are, from outside in, the array's list, one user object and its pairs. With one
  // level less, each pair would become an array element of its own. An alterId of 0 selects VMess
  // with AEAD, matching the "aid" in the link.
  vmessTcp["users"] = Json::array({{{"uuid", good_.uuid}, {"alterId", 0}}});
  Json vmessWs = inbound("vmess", "vmess-ws", vmessWsPort);
  vmessWs["users"] = vmessTcp["users"];
  vmessWs["transport"] = {{"type", "ws"}, {"path", wsPath}};
  Json vision = inbound("vless", "vless-vision", vlessVisionPort);
  // The flow is agreed between both ends, so it must equal the flow parameter in the links.
  vision["users"] = Json::array({{{"uuid", good_.uuid}, {"flow", "xtls-rprx-vision"}}});
  vision["tls"] = certTls;
  Json reality = inbound("vless", "vless-reality", vlessRealityPort);
  reality["users"] = vision["users"];
  // REALITY uses a key pair and a short id in place of a certificate, so certTls does not fit
  // here. The private half stays in this file and the link carries the public half. Handshakes it
  // does not recognise are passed on to the target on loopback.
  reality["tls"] = {{"enabled", true},
                    {"server_name", realityName},
                    {"reality",
                     {{"enabled", true},
                      {"handshake", {{"server", "127.0.0.1"}, {"server_port", realityTargetPort}}},
                      {"private_key", realityPrivate_},
                      {"short_id", Json::array({realityShortId_})}}}};
  Json trojan = inbound("trojan", "trojan", trojanPort);
  trojan["users"] = Json::array({{{"password", good_.trojanPassword}}});
  trojan["tls"] = certTls;
  Json ss2022 = inbound("shadowsocks", "ss-2022", ss2022Port);
  // This method needs a base64 key of exactly 16 bytes, which is what makeSecrets() asks the
  // generator for. The aes-256-gcm inbound derives its key from a password of any length.
  ss2022["method"] = "2022-blake3-aes-128-gcm";
  ss2022["password"] = good_.ss2022Key;
  Json ssAes = inbound("shadowsocks", "ss-aes", ssAesPort);
  ssAes["method"] = "aes-256-gcm";
  ssAes["password"] = good_.ssPassword;
  // WireGuard is an endpoint, not an inbound. It knows its client by public key alone, so a link
  // with the other private key belongs to an unknown peer and its handshake gets no answer.
  const Json wg = {{"type", "wireguard"},
                   {"tag", "wireguard"},
                   {"listen_port", wireGuardPort},
                   {"address", Json::array({wgServerAddress})},
                   {"private_key", wgServerPrivate_},
                   {"peers", Json::array({{{"public_key", good_.wgClientPublic},
                                           {"allowed_ips", Json::array({wgClientAddress})}}})}};
  const Json doc = {
      {"log", {{"level", "info"}, {"timestamp", true}}},
      {"inbounds", Json::array({vmessTcp, vmessWs, vision, reality, trojan, ss2022, ssAes})},
      {"endpoints", Json::array({wg})},
      // Everything the server carries leaves from its internet-side address, also towards the
      // Iranian site on its own loopback, so a site tells proxied from direct requests.
      {"outbounds",
       Json::array({{{"type", "direct"}, {"tag", "direct"}, {"inet4_bind_address", exitIP}}})},
      {"route", {{"final", "direct"}}},
  };
  if (!writeFileAtomic(dir_.file("server.json"), doc.dump(2), 0644)) {
    note("cannot write server.json");
    return false;
  }
  std::string out;
  // Checks the file without running it, so a mistake in the configuration fails here with
  // sing-box's own message in the log, not as a timeout in startServer().
  if (run({singBox_, "check", "-c", dir_.file("server.json")}, &out) != 0) return false;
  return true;
}

bool ProxyPeer::startServices(const TestCA& ca) {
  // The TLS 1.3 server whose handshake REALITY borrows, on the server's own loopback.
  if (spawnIn(serverNs_,
              {"openssl", "s_server", "-quiet", "-tls1_3", "-www", "-accept",
               "127.0.0.1:" + std::to_string(realityTargetPort), "-cert", dir_.file("reality.pem"),
               "-key", dir_.file("reality.key")},
              dir_.file("reality-target.log")) <= 0) {
    return false;
  }
  // The only resolver that knows the secret name, reached by the client only through the proxy.
  if (spawnIn(internetNs_,
              {"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--user=root",
               "--bind-interfaces", "--listen-address=" + std::string(dnsIP),
               "--pid-file=" + dir_.file("dnsmasq.pid"),
               // Authoritative for the test's domain: no address for a name it does not list,
               // and no IPv6 address (an empty answer, not a refusal) for the secret one.
               "--local=/tarvelin.test/",
               "--host-record=" + std::string(secretName) + "," + internetIP, "--log-queries",
               "--log-facility=" + dir_.file("dnsmasq.log")},
              dir_.file("dnsmasq.out")) <= 0) {
    return false;
  }
  // The direct resolver, which knows only the Iranian name.
  if (spawnIn(serverNs_,
              {"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--user=root",
               "--bind-interfaces", "--listen-address=" + std::string(localDnsIP),
               "--pid-file=" + dir_.file("dnsmasq-local.pid"), "--local=/ir/",
               "--host-record=" + std::string(iranName) + "," + iranNameSiteIP, "--log-queries",
               "--log-facility=" + dir_.file("dnsmasq-local.log")},
              dir_.file("dnsmasq-local.out")) <= 0) {
    return false;
  }

  // Static, so the handler can use it without a capture and all peers share one copy of the 2 MiB.
  static const std::string blob(blobBytes, 'x');
  const auto serveSite = [](HttpsFake& f) {
    f.on("/peer", [](const FakeRequest& r) { return FakeReply::text(200, r.peer + "\n"); });
    f.on("/blob", [](const FakeRequest&) { return FakeReply::text(200, blob); });
  };
  const bool internet = inNetns(internetNs_, [&] {
    FakeOptions o;
    o.host = internetIP;
    o.port = sitePort;
    site_ = std::make_unique<HttpsFake>(HttpsFake::PlainHttp{}, o);
    serveSite(*site_);
    // The exit services answer with the address the request came from.
    o.port = geoPort;
    geo_ = std::make_unique<HttpsFake>(HttpsFake::PlainHttp{}, o);
    // Just the query field depends on the request; the place is fixed, so a test can expect it
    // word for word.
    geo_->on("/json/", [](const FakeRequest& r) {
      return FakeReply::json(200, Json{{"status", "success"},
                                       {"query", r.peer},
                                       {"city", "Testville"},
                                       {"country", "Testland"},
                                       {"countryCode", "TL"}}
                                      .dump());
    });
    o.port = addrPort;
    // The certificate names the IP address, for clients that connect to it without a host name.
    o.certNames = {internetIP};
    addr_ = std::make_unique<HttpsFake>(ca, o);
    // Unlike "/peer" on the sites, this answer has no line feed after the address.
    addr_->onAny([](const FakeRequest& r) { return FakeReply::text(200, r.peer); });
  });
  const bool server = inNetns(serverNs_, [&] {
    FakeOptions o;
    o.host = iranSiteIP;
    o.port = sitePort;
    iranSite_ = std::make_unique<HttpsFake>(HttpsFake::PlainHttp{}, o);
    serveSite(*iranSite_);
    // The port stays 8080 for both sites; they do not clash because each has its own address on
    // the loopback device.
    o.host = iranNameSiteIP;
    iranNameSite_ = std::make_unique<HttpsFake>(HttpsFake::PlainHttp{}, o);
    serveSite(*iranNameSite_);
  });
  if (!internet || !server) {
    note("cannot enter the namespaces");
    return false;
  }
  // The REALITY target and the resolvers listen within moments; wait for them.
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::string tcp, udp, localUdp;
    // ss succeeds with empty output when nothing matches, so empty text means not listening yet.
    // The H in the options drops the header line, which would otherwise make the text non-empty
    // from the first round.
    run({"ss", "-N", serverNs_, "-Hltn", "sport = :" + std::to_string(realityTargetPort)}, &tcp);
    run({"ss", "-N", internetNs_, "-Hlun", "sport = :53"}, &udp);
    run({"ss", "-N", serverNs_, "-Hlun", "sport = :53"}, &localUdp);
    if (!tcp.empty() && !udp.empty() && !localUdp.empty()) return true;
    if (std::chrono::steady_clock::now() > until) {
      note("the REALITY target or a dnsmasq does not listen");
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

bool ProxyPeer::listening() const {
  // Tries 10001 to 10007 and stops at the first refusal. WireGuard is left out because UDP accepts
  // no connections, so true says nothing about that endpoint.
  for (int port = vmessTcpPort; port <= ssAesPort; ++port) {
    if (!tcpAccepts(serverIP, port)) return false;
  }
  return true;
}

bool ProxyPeer::startServer() {
  serverPid_ = spawnIn(serverNs_, {singBox_, "run", "-c", dir_.file("server.json")},
                       dir_.file("server.log"));
  if (serverPid_ <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    // Asked before the ports, so a server that exits by itself is reported at once and not after
    // ten seconds. The call has also reaped it, so the pid is dropped: the number may soon belong
    // to another process.
    if (waitpid(serverPid_, nullptr, WNOHANG) == serverPid_) {
      serverPid_ = -1;
      note("the server's sing-box ended at start");
      return false;
    }
    if (listening()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // serverPid_ stays set here, so killServer() can still end a process that runs but does not
  // listen.
  note("the server's sing-box does not accept connections");
  return false;
}

void ProxyPeer::killServer() {
  if (serverPid_ <= 0) return;
  ::kill(serverPid_, SIGKILL);
  // Blocks until the process is gone. Its listening sockets are closed by then, which lets a
  // restart bind the same ports.
  waitpid(serverPid_, nullptr, 0);
  serverPid_ = -1;
}

bool ProxyPeer::restartServer() {
  // The configuration file and the secrets stay as they are, so links handed out earlier remain
  // valid.
  killServer();
  return startServer();
}

void ProxyPeer::killNamespace(const std::string& netns) {
  if ((netns == serverNs_ && !serverNsMade_) || (netns == internetNs_ && !internetNsMade_)) return;
  // Every process of the namespace is a child of ours (ip netns exec runs the program itself).
  std::vector<pid_t> killed;
  // Repeats because a process may start another between the listing and the kill. It ends at the
  // first empty listing, or after 50 rounds with 20 ms between them, about a second of pauses.
  for (int round = 0; round < 50; ++round) {
    std::string out;
    run({"ip", "netns", "pids", netns}, &out);
    std::istringstream in(out);
    bool any = false;
    for (long p; in >> p;) {
      ::kill(static_cast<pid_t>(p), SIGKILL);
      // A process still listed in the next round is stored twice. The second waitpid then finds no
      // such child and returns at once with an error.
      killed.push_back(static_cast<pid_t>(p));
      any = true;
    }
    if (!any) break;
    std::this_thread::sleep_for(20ms);
  }
  // Those started here are our children; anything they started is not ours to reap.
  for (pid_t p : killed) waitpid(p, nullptr, 0);
}

std::string ProxyPeer::link(ProxyKind kind, bool wrongSecret) const {
  const Secrets& s = wrongSecret ? wrong_ : good_;
  const std::string server = serverIP;
  const auto vmess = [&](int port, const char* net, const char* path, const char* name) {
    // The vmess link is this object in base64. Numbers are written as strings, so port 10001
    // becomes "10001".
    const Json j = {{"v", "2"},
                    {"ps", name},
                    {"add", server},
                    {"port", std::to_string(port)},
                    {"id", s.uuid},
                    {"aid", "0"},
                    {"scy", "auto"},
                    {"net", net},
                    {"type", "none"},
                    {"host", path[0] ? tlsName : ""},
                    {"path", path},
                    {"tls", ""}};
    return "vmess://" + base64Encode(j.dump());
  };
  const auto at = [&](int port) { return "@" + server + ":" + std::to_string(port); };
  switch (kind) {
    case ProxyKind::VmessTcp:
      return vmess(vmessTcpPort, "tcp", "", "VMess TCP");
    case ProxyKind::VmessWs:
      return vmess(vmessWsPort, "ws", wsPath, "VMess WS");
    case ProxyKind::VlessVision:
      return "vless://" + s.uuid + at(vlessVisionPort) +
             "?encryption=none&security=tls&sni=" + tlsName +
             "&flow=xtls-rprx-vision&type=tcp#VLESS%20Vision";
    case ProxyKind::VlessReality:
      // pbk and sid stay correct even with wrongSecret, so such a link fails on its UUID alone.
      // The text after # is the display name, percent-encoded.
      return "vless://" + s.uuid + at(vlessRealityPort) +
             "?encryption=none&security=reality&sni=" + realityName + "&fp=chrome&pbk=" +
             realityPublic_ + "&sid=" + realityShortId_ +
             "&flow=xtls-rprx-vision&type=tcp#VLESS%20REALITY";
    case ProxyKind::Trojan:
      return "trojan://" + s.trojanPassword + at(trojanPort) + "?security=tls&sni=" + tlsName +
             "&type=tcp#Trojan";
    case ProxyKind::Shadowsocks2022:
      // The part before the @ is base64 of method and password joined by a colon; the method must
      // equal the one in writeServerConfig().
      return "ss://" + base64Encode("2022-blake3-aes-128-gcm:" + s.ss2022Key) + at(ss2022Port) +
             "#SS-2022";
    case ProxyKind::ShadowsocksAes256:
      return "ss://" + base64Encode("aes-256-gcm:" + s.ssPassword) + at(ssAesPort) + "#SS-AES";
    case ProxyKind::WireGuard:
      // The keys are crossed: the client's private and the server's public key here, the other
      // halves in the server's endpoint. AllowedIPs covers all addresses, so the tunnel takes all
      // traffic.
      return "[Interface]\nPrivateKey = " + s.wgClientPrivate + "\nAddress = " + wgClientAddress +
             "\nDNS = " + dnsIP + "\n\n[Peer]\nPublicKey = " + wgServerPublic_ +
             "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = " + server + ":" +
             std::to_string(wireGuardPort) + "\nPersistentKeepalive = 25\n";
  }
  return {};
}

std::vector<std::string> ProxyPeer::sitePeers() const { return peersOf(site_.get()); }
std::vector<std::string> ProxyPeer::iranSitePeers() const { return peersOf(iranSite_.get()); }
std::vector<std::string> ProxyPeer::iranNameSitePeers() const {
  return peersOf(iranNameSite_.get());
}
std::vector<std::string> ProxyPeer::exitServicePeers() const {
  // The HTTP service's requests come first, then the HTTPS ones; arrival order holds within each
  // service but not across the two.
  auto out = peersOf(geo_.get());
  const auto more = peersOf(addr_.get());
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

}  // namespace tv::test
