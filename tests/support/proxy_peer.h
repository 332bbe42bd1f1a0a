#pragma once
// The real proxy core (sing-box) as the server side of a test, with a small internet behind it.
// The test's own network namespace plays the user's machine:
//
//   client (the test)  198.51.100.2/24  <-veth->  198.51.100.1/24  server namespace
//                      default route via 198.51.100.1, its gateway   sing-box server, one inbound
//                                                                    per protocol; does not forward
//                                                                    IP; also "an Iranian site"
//                                                                    on 2.144.0.1 (lo)
//   server  203.0.113.1/24  <-veth->  203.0.113.2/24 + 1.1.1.1/32  internet namespace
//                                       HTTP site on 203.0.113.2:8080, dnsmasq on 1.1.1.1:53
//                                       (the only one that knows secret.tarvelin.test), the exit
//                                       services on 203.0.113.2:9461 (HTTP) and :9462 (HTTPS)
//
// Nothing leaves the server except through its sing-box, whose direct outbound binds
// 203.0.113.1: whatever went through the proxy reaches the sites from 203.0.113.1, and what went
// direct from the client's own address. The client's gateway hosts the Iranian site itself, so
// the client reaches it directly without any forwarding.
//
//   const TestCA& ca = processCA();          // trusted through the private mount namespace
//   ASSERT_TRUE(enterPrivateNetwork());      // the client namespace
//   ProxyPeer peer(ca, singBoxPath);
//   ASSERT_TRUE(peer.ok()) << peer.log();
//   ... service.links = {peer.link(ProxyKind::Trojan)}; connect; fetch ...
//   EXPECT_EQ(peer.sitePeers(), std::vector<std::string>{"203.0.113.1"});
//
// The destructor kills every process of both namespaces, removes the client's ends of the veth
// pairs and deletes the namespaces.
#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/https_fake.h"
#include "support/test_util.h"

namespace tv::test {

enum class ProxyKind {
  VmessTcp,
  VmessWs,
  VlessVision,
  VlessReality,
  Trojan,
  Shadowsocks2022,
  ShadowsocksAes256,
  WireGuard,
};

// "vmess-tcp", "vless-reality", ...: for test names and messages.
const char* proxyKindName(ProxyKind kind);
inline void PrintTo(ProxyKind kind, std::ostream* os) { *os << proxyKindName(kind); }

class ProxyPeer {
 public:
  static constexpr const char* serverIP = "198.51.100.1";
  static constexpr const char* clientIP = "198.51.100.2";
  static constexpr const char* exitIP = "203.0.113.1";      // the server, as the internet sees it
  static constexpr const char* internetIP = "203.0.113.2";  // the site and the exit services
  static constexpr const char* dnsIP = "1.1.1.1";
  static constexpr const char* iranSiteIP = "2.144.0.1";  // inside the Iranian address set
  static constexpr const char* secretName = "secret.tarvelin.test";  // only 1.1.1.1 knows it
  // The resolver the program asks directly for Iranian names, here on the client's gateway; it
  // alone knows iranName, which names a site outside the Iranian address set.
  static constexpr const char* localDnsIP = "223.5.5.5";
  static constexpr const char* iranName = "shop.tarvelin.ir";
  static constexpr const char* iranNameSiteIP = "192.0.2.80";
  static constexpr int sitePort = 8080;
  static constexpr int geoPort = 9461;
  static constexpr int addrPort = 9462;
  static constexpr int blobBytes = 2 * 1024 * 1024;  // the site's "/blob"

  // Sets up the namespaces and starts every server; ok() tells whether all of them listen. The
  // calling process must already be in a network namespace of its own (enterPrivateNetwork())
  // and trust ca (processCA()). singBox is the sing-box executable to run as the server.
  ProxyPeer(const TestCA& ca, std::string singBox);
  ~ProxyPeer();
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  bool ok() const { return ok_; }
  // What went wrong while setting up, and the server's sing-box output so far.
  std::string log() const;
  // The server's sing-box output alone.
  std::string serverLog() const;

  // The share link of the server's inbound for kind (a WireGuard configuration text for
  // WireGuard), named after the kind. With wrongSecret the link carries another valid UUID,
  // password or key than the server knows.
  std::string link(ProxyKind kind, bool wrongSecret = false) const;

  // The source addresses of the requests the site on 203.0.113.2:8080 and the Iranian site have
  // received so far, in arrival order. Both answer "/peer" with that address and a line feed,
  // and "/blob" with blobBytes bytes.
  std::vector<std::string> sitePeers() const;
  std::vector<std::string> iranSitePeers() const;
  // The same for the site that iranName names.
  std::vector<std::string> iranNameSitePeers() const;
  // The source addresses of the requests of both exit services.
  std::vector<std::string> exitServicePeers() const;

  // Kills the server's sing-box (SIGKILL) and reaps it; everything else stays.
  void killServer();
  // Starts it again with the same configuration; true when it listens again.
  bool restartServer();

  const std::string& serverNetns() const { return serverNs_; }
  const std::string& internetNetns() const { return internetNs_; }

 private:
  bool setUp(const TestCA& ca);
  bool makeNetwork();
  bool makeSecrets();
  bool writeServerConfig(const TestCA& ca);
  bool startServices(const TestCA& ca);
  bool startServer();
  bool listening() const;
  int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  pid_t spawnIn(const std::string& netns, const std::vector<std::string>& argv,
                const std::string& logFile) const;
  void killNamespace(const std::string& netns);
  void note(const std::string& what) const;

  std::string singBox_;
  TempDir dir_;
  std::string serverNs_, internetNs_;
  std::string clientLink_;  // the client's end of the pair to the server
  bool serverNsMade_ = false, internetNsMade_ = false, resolverMounted_ = false;
  pid_t serverPid_ = -1;
  bool ok_ = false;
  mutable std::string notes_;

  // Secrets the server knows, and a second set it does not.
  struct Secrets {
    std::string uuid, trojanPassword, ss2022Key, ssPassword, wgClientPrivate, wgClientPublic;
  };
  Secrets good_, wrong_;
  std::string realityPrivate_, realityPublic_, realityShortId_;
  std::string wgServerPrivate_, wgServerPublic_;

  std::unique_ptr<HttpsFake> site_, iranSite_, iranNameSite_, geo_, addr_;
};

}  // namespace tv::test
