// The stand-in proxy core that tests and tarvelin-dev run in place of the real one.
#include <gtest/gtest.h>

#include <functional>

#include "base/embedded.h"
#include "base/fs.h"
#include "engine/process.h"
#include "net/socket.h"
#include "support/fake_core.h"
#include "support/netns.h"
#include "support/proc_util.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Goes both into the documents built here and into the bearer header of the requests, so the two
// sides agree.
const char* const secret = "c2CqsxK4TDLzng33MAM7pc";

// An empty auth leaves the Authorization header out altogether, which is a different case from
// sending a wrong one.
test::RawReply controllerGet(const std::string& path, const std::string& auth) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:9191\r\nConnection: close\r\n";
  if (!auth.empty()) req += "Authorization: " + auth + "\r\n";
  return test::rawRequest(9191, req + "\r\n", 2000);
}

class FakeCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 9191 is fixed: each test gets a network of its own.
    TV_NEEDS(test::enterPrivateNetwork(), "needs a network namespace of its own");
    auto core = test::unpackFakeCore(tmp.path());
    ASSERT_TRUE(core) << core.error().message();
    corePath = *core;
    doc = test::fakeCoreDocument(tmp.file("rules"), secret);
  }
  void TearDown() override {
    // The handle is released before the check, which then fails the test if any child process is
    // left behind.
    proc.reset();
    EXPECT_EQ(test::childProcesses(), std::vector<long>{});
  }

  // Starts the stand-in on configText with extra environment entries ("NAME=value").
  void run(const std::string& configText, const std::vector<std::string>& env = {},
           std::vector<std::string> args = {}) {
    // A failed ASSERT returns from run() only; the calling test goes on, with proc as it was
    // before.
    ASSERT_TRUE(writeFileAtomic(tmp.file("config.json"), configText));
    if (args.empty()) args = {"run", "-c", tmp.file("config.json"), "-D", tmp.path()};
    LaunchOptions launch;
    launch.path = "/usr/bin/env";
    launch.args = env;
    launch.args.push_back(corePath);
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.outputPath = tmp.file("box.log");
    auto p = ChildProcess::start(launch);
    ASSERT_TRUE(p) << p.error().message();
    proc = *p;
  }
  bool answers(const std::string& auth) {
    // Polled because the port opens only some time after the process has started.
    return test::eventually([&] { return controllerGet("/connections", auth).status == 200; }, 5s);
  }
  std::string output() {
    auto r = readFile(tmp.file("box.log"));
    return r ? *r : "";
  }

  test::TempDir tmp;
  std::string corePath;
  Json doc;
  std::shared_ptr<ChildProcess> proc;
};

TEST_F(FakeCoreTest, ServesGrowingTotalsToTheSecretOnly) {
  run(doc.dump(2));
  const std::string bearer = std::string("Bearer ") + secret;
  ASSERT_TRUE(answers(bearer)) << output();

  // The two requests follow each other without a pause, yet the totals must grow strictly between
  // them.
  const auto first = parseJson(controllerGet("/connections", bearer).body);
  const auto second = parseJson(controllerGet("/connections", bearer).body);
  ASSERT_TRUE(first && second);
  for (const char* key : {"uploadTotal", "downloadTotal"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE((*first)[key].is_number_integer());
    EXPECT_GT((*second)[key].get<long long>(), (*first)[key].get<long long>());
  }

  // No header, a wrong token and the right secret without its "Bearer " prefix are all refused
  // alike. An unknown path gives 404 once the caller is authorised.
  EXPECT_EQ(controllerGet("/connections", "").status, 401);
  EXPECT_EQ(controllerGet("/connections", "Bearer wrong").status, 401);
  EXPECT_EQ(controllerGet("/connections", secret).status, 401);
  EXPECT_EQ(controllerGet("/proxies", bearer).status, 404);
  EXPECT_FALSE(proc->exited());
}

struct DocCase {
  const char* name;
  // Gets the directory as well as the document, since a case may spoil a file on disk and leave
  // the JSON alone.
  std::function<void(Json&, const test::TempDir&)> change;
  const char* reason;  // "" when the document is fine
};

TEST_F(FakeCoreTest, ChecksTheDocumentsShape) {
  const DocCase cases[] = {
      {"as built", [](Json&, const auto&) {}, ""},
      {"WireGuard endpoint as the proxy",
       [](Json& d, const auto&) {
         // The "proxy" tag moves from the outbounds to the endpoints, so references to it have to
         // be looked up in both lists.
         d["outbounds"] = Json::parse(R"([{"type": "direct", "tag": "direct"}])");
         d["endpoints"] = Json::parse(R"([{"type": "wireguard", "tag": "proxy"}])");
       },
       ""},
      {"no inbounds", [](Json& d, const auto&) { d.erase("inbounds"); }, "missing \"inbounds\""},
      {"empty inbounds", [](Json& d, const auto&) { d["inbounds"] = Json::array(); }, "no inbound"},
      {"outbound without tag", [](Json& d, const auto&) { d["outbounds"][0].erase("tag"); },
       "missing tag"},
      {"duplicate tag", [](Json& d, const auto&) { d["outbounds"][1]["tag"] = "proxy"; },
       "duplicate tag"},
      {"final names no outbound", [](Json& d, const auto&) { d["route"]["final"] = "nowhere"; },
       "final outbound not found"},
      {"rule names no outbound",
       [](Json& d, const auto&) { d["route"]["rules"][2]["outbound"] = "block"; },
       "outbound not found: block"},
      {"rule-set file missing",
       [](Json&, const test::TempDir& t) { removeFile(t.file("rules/geoip-ir.srs")); },
       "geoip-ir.srs: no such file"},
      {"rule names no rule set",
       [](Json& d, const auto&) { d["dns"]["rules"][1]["rule_set"] = "geosite-cn"; },
       "rule-set not found: geosite-cn"},
      {"dns detour names no outbound",
       [](Json& d, const auto&) { d["dns"]["servers"][0]["detour"] = "tunnel"; },
       "detour not found"},
      {"controller elsewhere",
       [](Json& d, const auto&) {
         // The port is the usual one, so only the address can be the reason for the refusal.
         d["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:9191";
       },
       "external_controller"},
      {"no secret", [](Json& d, const auto&) { d["experimental"]["clash_api"].erase("secret"); },
       "missing secret"},
      {"no control API", [](Json& d, const auto&) { d.erase("experimental"); },
       "missing experimental.clash_api"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because change edits it in place; a leftover edit could cause the
    // refusal that the next case expects for its own reason.
    Json d = test::fakeCoreDocument(tmp.file("rules"), secret);
    c.change(d, tmp);
    run(d.dump(2));
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(answers(std::string("Bearer ") + secret)) << output();
      proc->kill();
      proc->wait();
    } else {
      ASSERT_TRUE(proc->waitFor(5s)) << "accepted a document it can't run";
      EXPECT_EQ(proc->wait(), 1);
      EXPECT_NE(output().find(c.reason), std::string::npos) << output();
    }
    proc.reset();
  }
}

// Three runs in a row, each with one variable set; the first two end by themselves, which frees
// the port for the run after them.
TEST_F(FakeCoreTest, EnvironmentSteersIt) {
  // Told to fail at start: it ends at once with code 1, whatever the document.
  run(doc.dump(2), {"TARVELIN_FAKE_CORE_FAIL_START=1"});
  ASSERT_TRUE(proc->waitFor(2s));
  EXPECT_EQ(proc->wait(), 1);
  EXPECT_NE(output().find("FATAL"), std::string::npos) << output();

  // Told to exit after a while: it serves first, then ends with code 0.
  const auto start = std::chrono::steady_clock::now();
  run(doc.dump(2), {"TARVELIN_FAKE_CORE_EXIT_AFTER_MS=400"});
  EXPECT_TRUE(answers(std::string("Bearer ") + secret));
  ASSERT_TRUE(proc->waitFor(5s));
  EXPECT_EQ(proc->wait(), 0);
  // The clock was started before the launch, so a slow start can only lengthen the interval and
  // never breaks this lower bound.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);

  // Told to ignore the configuration: even text that isn't JSON starts it.
  run("not a document", {"TARVELIN_FAKE_CORE_IGNORE_CONFIG=1"});
  // With the configuration ignored there is no secret to ask for, so a request without a header is
  // answered.
  EXPECT_TRUE(answers(""));
  EXPECT_FALSE(proc->exited());
}

TEST_F(FakeCoreTest, EndsOnSigtermLikeTheRealCoreOrIsKilledWhenTold) {
  const auto grace = 1500ms;
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* wantLine;
    int wantCode;
  } cases[] = {
      {"closes what it set up and ends", {}, "SIGTERM received, closing", 0},
      {"stays on until killed",
       {"TARVELIN_FAKE_CORE_IGNORE_SIGTERM=1"},
       "SIGTERM ignored as asked",
       128 + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(doc.dump(2), c.env);
    // The signal is sent only once the API answers, so that there is something set up to close.
    ASSERT_TRUE(answers(std::string("Bearer ") + secret)) << output();
    const auto t0 = std::chrono::steady_clock::now();
    // True is expected in both cases, even when the process had to be killed; the exit code, the
    // log and the time taken tell them apart.
    EXPECT_TRUE(proc->terminate(grace));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(proc->wait(), c.wantCode) << output();
    EXPECT_NE(output().find(c.wantLine), std::string::npos) << output();
    // A process that obeys SIGTERM must be gone before the 1500 ms are over, while one that
    // ignores it must be given all of them before the kill.
    if (c.wantCode == 0) {
      EXPECT_LT(took, grace);
      EXPECT_NE(output().find("closed\n"), std::string::npos) << output();
    } else {
      EXPECT_GE(took, grace);
    }
    // Either way the control API's port is free again for the next core.
    EXPECT_TRUE(net::listenTCP("127.0.0.1", 9191));
    proc.reset();
  }
}

TEST_F(FakeCoreTest, RefusesOtherCommandLines) {
  // The configuration is the valid one, so "check" in place of "run" is what gets refused. Code 2
  // sets this apart from the 1 of a rejected document.
  run(doc.dump(2), {}, {"check", "-c", tmp.file("config.json")});
  ASSERT_TRUE(proc->waitFor(5s));
  EXPECT_EQ(proc->wait(), 2);
}

TEST(FakeCorePayload, DevBuildCarriesTheStandInAsGzip) {
  const auto gz = payloadFiles.find("singBoxGz");
  ASSERT_TRUE(gz);
  // A gzip header takes 10 bytes and the trailer 8, so anything longer than 18 has compressed data
  // in it, and the reads at both ends below stay inside the buffer.
  ASSERT_GT(gz->size(), 18u);
  EXPECT_EQ(gz->substr(0, 2), "\x1f\x8b");
  test::TempDir tmp;
  auto core = test::unpackFakeCore(tmp.path());
  ASSERT_TRUE(core) << core.error().message();
  auto image = readFile(*core);
  ASSERT_TRUE(image);
  // The size in the gzip trailer, which the extraction compares with the file on disk.
  const auto* tail = reinterpret_cast<const unsigned char*>(gz->data() + gz->size() - 4);
  // The trailer stores the size with its lowest byte first: 00 10 02 00 gives 0x00021000, or
  // 135168. The last byte is widened before the shift, since 0x80 or more would otherwise run into
  // the sign bit of an int.
  const std::uint32_t isize =
      tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<std::uint32_t>(tail[3]) << 24;
  // gzip keeps the size modulo 2^32, so the file's size is cut to 32 bits before they are
  // compared.
  EXPECT_EQ(isize, static_cast<std::uint32_t>(image->size()));
  // Written in octal because a hex escape would take the following E as one more digit.
  EXPECT_EQ(image->substr(0, 4), "\177ELF");
}

}  // namespace
}  // namespace tv
