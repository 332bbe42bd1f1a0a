// The Windows TLS stream (Schannel) under Wine, against real TLS servers of the Linux suite: the
// probe program dials them with the program's own dialer, trusting the test CA the way a Windows
// system would, through its root store (Wine's crypt32 reads it from the host's CA bundle, here a
// copy with the CA added, mounted over it in a private mount namespace).
// Each test has a Wine prefix, and so a wineserver, of its own. Every program that a wineserver
// serves adds the roots it reads to that server's store, except one that starts while another is
// adding its own: it waits and skips the read. Beside other tests' Wine programs (which read the
// bundle without this CA), the shared prefix then left the CA out of the store.
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>

#include "base/json.h"
#include "support/child.h"
#include "support/https_fake.h"
#include "support/netns.h"
#include "support/test_util.h"
#include "support/wine_linux.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

// The probe's output goes to a file: services that Wine starts on the way inherit the probe's
// standard output and would hold a pipe open long after the probe ended.
std::string runProbe(const std::string& prefix, const std::string& probe, const std::string& host,
                     int port, int writers, int requests) {
  TempDir dir;
  const std::string out = dir.file("probe.out");
  std::vector<std::string> args = {"-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1 </dev/null",
                                   "sh", out, wineTestScript()};
  for (auto& a : wineArgs(prefix, probe, {host, std::to_string(port), std::to_string(writers),
                                          std::to_string(requests)})) {
    args.push_back(a);
  }
  Child c("/bin/sh", args);
  const bool ended = c.wait(90s).has_value();
  std::ifstream in(out);
  const std::string text = withoutWineTestNotes(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  return ended ? text : "probe did not finish: " + text;
}

// A prefix of the test's own in a private mount namespace whose system bundle has the CA. Made
// before any server starts its threads: a process with threads cannot leave its mounts.
class TrustingPrefix {
 public:
  explicit TrustingPrefix(const TestCA& ca) {
    if (!trustCAInPrivateMounts(ca.certPem(), dir_.path())) {
      error_ = "no private mount namespace";
      return;
    }
    auto made = mountOwnWinePrefix(dir_.path());
    if (made) path_ = *made;
    else error_ = made.error().message();
  }
  ~TrustingPrefix() {
    if (!path_.empty()) unmountOwnWinePrefix(path_);
  }
  TrustingPrefix(const TrustingPrefix&) = delete;
  TrustingPrefix& operator=(const TrustingPrefix&) = delete;
  // The prefix's path, or "" with error() saying why there is none.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  TempDir dir_;
  std::string path_, error_;
};

TEST(SchannelUnderWine, VerifiesTheServerAndKeepsConcurrentWritesWhole) {
  TV_WINDOWS_EXE(probe, "tarvelin-tls-probe.exe");
  TV_NEEDS(geteuid() == 0, "a private mount namespace needs root");
  TestCA ca, stranger;
  const TrustingPrefix own(ca);
  ASSERT_FALSE(own.path().empty()) << own.error();
  const std::string& prefix = own.path();

  const auto echo = [](const FakeRequest& r) { return FakeReply::text(200, "echo:" + r.target); };
  HttpsFake good(ca);
  good.onAny(echo);
  HttpsFake otherName(ca, FakeOptions{.certNames = {"other.example", "198.18.0.1"}});
  otherName.onAny(echo);
  HttpsFake untrusted(stranger);
  untrusted.onAny(echo);

  struct Case {
    const char* what;
    const char* host;
    const HttpsFake& server;
    int writers, requests;
    std::string want;
  } cases[] = {
      {"IP address entry, four writers at once", "127.0.0.1", good, 4, 25, "ok 100"},
      {"DNS name, sent as the server name", "localhost", good, 1, 1, "ok 1"},
      {"certificate for another address", "127.0.0.1", otherName, 1, 1,
       "error: tls: certificate not trusted"},
      {"certificate for another name", "localhost", otherName, 1, 1,
       "error: tls: certificate not trusted"},
      {"CA the system does not trust", "127.0.0.1", untrusted, 1, 1,
       "error: tls: certificate not trusted"},
  };
  for (const auto& c : cases) {
    const std::string out = runProbe(prefix, probe, c.host, c.server.port(), c.writers, c.requests);
    EXPECT_EQ(out.rfind(c.want, 0), 0u) << c.what << ": " << out;
  }
  // Every request arrived whole and once: records of concurrent writers never mixed.
  std::set<std::string> targets;
  for (const auto& r : good.received()) targets.insert(r.target);
  EXPECT_EQ(targets.size(), 100u);
  EXPECT_EQ(good.requests(), 101);  // /echo/0-0 twice
  for (const char* t : {"/echo/0-0", "/echo/2-13", "/echo/3-24"}) EXPECT_TRUE(targets.count(t)) << t;
  EXPECT_EQ(otherName.requests() + untrusted.requests(), 0);
}

// The protocols that this Wine's Schannel offers a client, asked of the platform itself; 0 when
// the probe could not tell.
unsigned long schannelProtocols(const std::string& prefix, const std::string& httpProbe) {
  TempDir dir;
  std::ofstream(dir.file("plan.json")) << R"({"requests":[{"platform":"schannelProtocols"}]})";
  Child c(wineTestScript(), wineArgs(prefix, httpProbe, {"Z:" + dir.file("plan.json")}));
  c.wait(90s);
  const std::string out = withoutWineTestNotes(c.output());
  const auto start = out.find('{');
  if (start == std::string::npos) return 0;
  const auto reply = parseJson(out.substr(start, out.find('\n', start) - start));
  return reply && reply->contains("protocols") ? (*reply)["protocols"].get<unsigned long>() : 0;
}

// A server that speaks TLS 1.3 only (OpenSSL's own test server).
TEST(SchannelUnderWine, Tls13OnlyServer) {
  TV_WINDOWS_EXE(probe, "tarvelin-tls-probe.exe");
  TV_WINDOWS_EXE(httpProbe, "tarvelin-http-probe.exe");
  TV_NEEDS(geteuid() == 0, "a private mount namespace needs root");
  TestCA ca;
  const TrustingPrefix own(ca);
  ASSERT_FALSE(own.path().empty()) << own.error();
  const std::string& prefix = own.path();
  const unsigned long protocols = schannelProtocols(prefix, httpProbe);
  ASSERT_NE(protocols, 0u) << "the probe could not ask Schannel";
  constexpr unsigned long tls13Client = 0x2000;  // SP_PROT_TLS1_3_CLIENT
  if (!(protocols & tls13Client)) {
    GTEST_SKIP() << "Wine's Schannel offers no TLS 1.3 to clients (its supported protocols: 0x"
                 << std::hex << protocols << ")";
  }
  TempDir scratch;
  const TestCA::Leaf leaf = ca.issue({"127.0.0.1"});
  std::ofstream(scratch.file("cert.pem")) << leaf.certPem;
  std::ofstream(scratch.file("key.pem")) << leaf.keyPem;
  Child server("/usr/bin/openssl", {"s_server", "-accept", "127.0.0.1:0", "-tls1_3", "-www",
                                    "-cert", scratch.file("cert.pem"), "-key", scratch.file("key.pem")});
  const auto accept = server.waitForLine("ACCEPT", 10s);
  ASSERT_TRUE(accept) << server.output();
  const int port = std::stoi(accept->substr(accept->rfind(':') + 1));

  const std::string out = runProbe(prefix, probe, "127.0.0.1", port, 1, 1);
  EXPECT_EQ(out.rfind("ok 1", 0), 0u) << out << "\nserver: " << server.output();
}

}  // namespace
}  // namespace tv::test
