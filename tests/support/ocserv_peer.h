#pragma once
// A real ocserv (Debian's package) as the AnyConnect-compatible server of a test. It runs in a
// network namespace of its own, joined by a veth pair to the test's namespace, which plays the
// client's part:
//
//   client (the test process)  198.18.0.2/30  <-veth->  198.18.0.1/30  server namespace: ocserv
//   tunnel pool 198.19.100.0/24; ocserv's own tunnel address 198.19.100.1
//
//   const TestCA& ca = processCA();          // trusted through the private mount namespace
//   ASSERT_TRUE(enterPrivateNetwork());      // the client namespace; before any thread starts
//   OcservPeer oc(ca);
//   ASSERT_TRUE(oc.ok()) << oc.log();
//   ... cstpConnect(oc.address(), "alice", oc.password("alice")) ...
//   EXPECT_EQ(oc.users(), std::vector<std::string>{"alice"});
//
// The destructor kills every process of the server namespace, reaps them, deletes the namespace
// (which takes the veth pair and ocserv's vpns devices with it) and removes the folder.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/https_fake.h"
#include "support/test_util.h"

namespace tv::test {

struct OcservOptions {
  // User names and their passwords, written with ocpasswd.
  std::map<std::string, std::string> users = {{"alice", "Alic3 pass&word"}};
  int dpd = 30;
  int keepalive = 20;
  int cookieTimeout = 300;
  // true: "route = default" (no X-CSTP-Split-Include); false: the split route 198.19.0.0/16.
  bool fullTunnel = false;
  // Names of the server certificate, issued by the CA given to the constructor.
  std::vector<std::string> certNames = {"vpn.tarvelin.test", "198.18.0.1"};
  // Further lines of ocserv.conf.
  std::vector<std::string> extraConfig;
  // Also give the client namespace a default route through the server, as a user's machine has
  // one through its gateway (the tunnel's routing plan starts from it).
  bool clientDefaultRoute = true;
};

class OcservPeer {
 public:
  static constexpr const char* serverIP = "198.18.0.1";
  static constexpr const char* clientIP = "198.18.0.2";
  static constexpr const char* tunnelServerIP = "198.19.100.1";  // ocserv's end of the tunnel
  static constexpr int port = 4443;

  // Sets up the namespaces and starts ocserv; ok() tells whether it accepts connections. The
  // calling process must already be in a network namespace of its own (enterPrivateNetwork()):
  // the harness refuses to touch the network of the machine.
  explicit OcservPeer(const TestCA& ca, OcservOptions options = {});
  ~OcservPeer();
  OcservPeer(const OcservPeer&) = delete;
  OcservPeer& operator=(const OcservPeer&) = delete;

  bool ok() const { return ok_; }
  // "198.18.0.1:4443".
  std::string address() const;
  const std::string& password(const std::string& user) const { return options_.users.at(user); }
  // The name of the server namespace (for `ip netns exec`).
  const std::string& netns() const { return netns_; }
  // ocserv's output so far, plus what went wrong while setting up.
  std::string log() const;

  // occtl with --json against this server; the parsed answer, or nullopt when occtl failed.
  std::optional<Json> occtl(const std::vector<std::string>& args) const;
  // The user names of `occtl show users`, one per connected session.
  std::vector<std::string> users() const;
  // The number of entries of `occtl show sessions all` (sessions still valid at the server).
  int sessions() const;
  // `occtl disconnect user NAME`.
  bool disconnectUser(const std::string& user) const;

  // Runs a program inside the server namespace and waits for it; its exit code (-1: not run).
  int runInServer(const std::vector<std::string>& argv) const;
  // Kills ocserv outright (SIGKILL to every process of the server namespace) and reaps it. The
  // namespace and the veth pair stay, so the client now finds a dead port.
  void kill();

 private:
  bool setUp(const TestCA& ca);
  bool start();
  int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  int runWithInput(const std::vector<std::string>& argv, const std::string& input,
                   std::string* out = nullptr) const;
  void note(const std::string& what) const;

  OcservOptions options_;
  TempDir dir_;
  std::string netns_;
  bool netnsMade_ = false;
  pid_t pid_ = -1;
  bool ok_ = false;
  mutable std::string notes_;
};

}  // namespace tv::test
