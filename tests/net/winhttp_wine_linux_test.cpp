// The WinHTTP backend of the HTTP client, run under Wine (tarvelin-http-probe.exe) against the
// HTTPS fakes of the Linux suite. One probe run carries many requests, since each start of a
// Windows program costs a second or so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/child.h"
#include "support/https_fake.h"
#include "support/tcp_fakes.h"
#include "support/test_util.h"
#include "support/wine_linux.h"

namespace tv::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs requests through a Windows HTTP probe program under Wine, against fake servers in this
// process, and judges the JSON it prints. A test starts its fakes first, because the plan has to
// contain their ports, then hands probe() a JSON array of requests. probe() writes the plan to the
// fixture's directory, waits for the program and returns one result per request in plan order, so
// r[i] answers plan entry i. The fakes' own counters and logs are read after the run, to show what
// reached the servers. trusting() supplies the options that let the client accept certificates
// issued by ca_.
class WinHttpWine : public ::testing::Test {
 protected:
  // Runs the plan's requests in the probe; one result per request.
  std::vector<json> probe(const std::string& exe, json requests) {
    // Each call overwrites the same plan file. That works because the child is waited for before
    // probe() returns.
    const std::string planPath = dir_.file("plan.json");
    // The temporary stream closes at the end of this statement, so the plan is complete on disk
    // before the child starts.
    std::ofstream(planPath) << json{{"requests", requests}}.dump();
    // Wine shows the Unix root directory as drive Z:, which turns the Linux path into one the
    // Windows program can open.
    Child child(wineTestScript(), wineArgs(winePrefix(), exe, {"Z:" + planPath}));
    // A run that does not end in time yields no exit code, which compares unequal to 0 and fails
    // the check below.
    const auto code = child.wait(120s);
    const std::string output = withoutWineTestNotes(child.output());
    EXPECT_EQ(code, 0) << output;
    std::vector<json> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // Only lines that start with a brace are results; other text that Wine or the probe prints
      // is passed over here and appears only in failure messages.
      if (!line.empty() && line[0] == '{') out.push_back(json::parse(line));
    }
    EXPECT_EQ(out.size(), requests.size()) << output;
    // After a short run this pads the vector with null values, so the callers' r[i] stays within
    // bounds.
    out.resize(requests.size());
    return out;
  }
  // Client options that trust the test CA.
  json trusting(json options = json::object()) {
    // Repeated calls rewrite the same file with the same certificate, so options built earlier in
    // a test stay valid.
    const std::string caPath = dir_.file("ca.pem");
    std::ofstream(caPath) << ca_.certPem();
    options["caFile"] = "Z:" + caPath;
    return options;
  }
  // The fallback text keeps failure messages readable when a request succeeded but gave the wrong
  // answer.
  static std::string error(const json& r) { return r.value("error", std::string("(no error)")); }

  TempDir dir_;
  TestCA ca_;
};

FakeReply redirect(int status, const std::string& location) {
  FakeReply r = FakeReply::text(status, "moved");
  r.headers.emplace_back("Location", location);
  return r;
}

// Requests, redirects, schemes, ranges, cookies, the body cap and connection reuse.
TEST_F(WinHttpWine, RequestsRedirectsRangesAndCookies) {
  TV_WINDOWS_EXE(exe, "tarvelin-http-probe.exe");
  TempDir files;
  const std::string secret = files.file("secret");
  // This text must not turn up in any result; finding it would mean that the client read a local
  // file for a URL.
  std::ofstream(secret) << "TOP-SECRET";
  HttpsFake plain{HttpsFake::PlainHttp{}};
  plain.onAny([](const FakeRequest&) { return FakeReply::text(200, "landed"); });
  HttpsFake fake(ca_);
  // 10 + 204800 = 204810 bytes. The digits make range results easy to read, and the length exceeds
  // the 100000-byte cap used below.
  const std::string data = "0123456789" + std::string(200 * 1024, 'z');
  fake.on("/echo", [](const FakeRequest& r) {
    // Method, body and one request header come back in the reply body, so a single comparison
    // covers all three.
    FakeReply reply =
        FakeReply::text(201, r.method + " " + r.body + " " + r.header("x-probe").value_or("-"));
    reply.headers.emplace_back("X-Answer", "42");
    return reply;
  });
  fake.on("/file", [&](const FakeRequest& r) {
    const auto range = r.header("range");
    if (!range) return FakeReply::text(200, data);
    const auto dash = range->find('-');
    // For "bytes=5-9" the dash is at index 7: substr(6, 1) gives 5 and the rest gives 9. The slice
    // is then 9 - 5 + 1 = 5 bytes long, "56789".
    const std::size_t first = std::stoul(range->substr(6, dash - 6));
    const std::size_t last = std::stoul(range->substr(dash + 1));
    FakeReply reply = FakeReply::text(206, data.substr(first, last - first + 1));
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" +
                                                    std::to_string(data.size()));
    return reply;
  });
  fake.on("/to-file", [&](const FakeRequest&) { return redirect(302, "file://" + secret); });
  fake.on("/to-http", [&](const FakeRequest&) { return redirect(302, plain.url("/here")); });
  // Status 303 asks the client to fetch the new address with GET and without the old body; /result
  // reports what it really sent.
  fake.on("/form", [](const FakeRequest&) { return redirect(303, "/result"); });
  fake.on("/result",
          [](const FakeRequest& r) { return FakeReply::text(200, r.method + ":" + r.body); });
  fake.on("/login", [](const FakeRequest&) {
    FakeReply r = redirect(302, "final");  // relative to /login
    // A cookie set on a redirect hop: the request to /final that follows must not carry it.
    r.headers.emplace_back("Set-Cookie", "hop=1; Path=/");
    return r;
  });
  fake.on("/final", [](const FakeRequest&) {
    FakeReply r = FakeReply::text(200, "ok");
    // The assignment replaces the whole header list. Two Set-Cookie headers test that the client
    // reports them separately and does not join them.
    r.headers = {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; HttpOnly"}};
    return r;
  });
  fake.on("/cut", [](const FakeRequest&) {
    FakeReply r = FakeReply::text(200, "0123456789");
    // The reply breaks off after 4 of its 10 body bytes, so the client sees "0123" and then a
    // failure.
    r.cutAfter = 4;
    return r;
  });
  // /hop/N redirects to /hop/N+1 until /hop/12.
  fake.onAny([&](const FakeRequest& r) {
    // substr(5) drops "/hop/", so "/hop/2" gives 2. A path without a handler of its own and
    // without a number there would make stoi throw.
    const int hop = std::stoi(r.path.substr(5));
    return hop >= 12 ? FakeReply::text(200, "end")
                     : redirect(302, "/hop/" + std::to_string(hop + 1));
  });

  const json opts = trusting();
  json maxTen = opts;
  maxTen["maxRedirects"] = 10;
  json noFollow = opts;
  // With no redirects allowed, the client should hand back the 302 itself and not report an error.
  noFollow["maxRedirects"] = 0;
  const auto at = [&](const std::string& path) { return fake.url(path); };
  // The checks below address results by position, so a new entry belongs at the end, or the
  // indexes after it must be moved.
  const json plan = {
      {{"url", at("/echo?q=1")},
       {"method", "POST"},
       {"body", R"({"a":1})"},
       {"headers", {{"X-Probe", "yes"}, {"Content-Type", "application/json"}}},
       {"options", opts}},
      {{"url", at("/hop/2")}, {"options", maxTen}},  // 10 redirects: allowed
      {{"url", at("/hop/1")}, {"options", maxTen}},  // 11: one too many
      {{"url", at("/hop/11")}, {"options", noFollow}},
      {{"url", at("/to-file")}, {"options", opts}},
      {{"url", "file://" + secret}, {"options", opts}},
      {{"url", "FILE://" + secret}, {"options", opts}},
      {{"url", "ftp://127.0.0.1:" + std::to_string(plain.port()) + "/x"}, {"options", opts}},
      {{"url", at("/to-http")}, {"options", opts}},
      {{"url", at("/form")}, {"method", "POST"}, {"body", "x=1"}, {"options", opts}},
      {{"url", at("/file")}, {"range", "5-9"}, {"options", opts}},
      {{"url", at("/file")}, {"range", "0-0"}, {"maxBodyBytes", 16}, {"options", opts}},
      {{"url", at("/file")}, {"maxBodyBytes", 100000}, {"options", opts}},
      {{"url", at("/file")}, {"options", opts}},
      {{"url", at("/login")}, {"client", "cookies"}, {"options", opts}},
      {{"url", at("/final")}, {"client", "cookies"}},
      {{"url", at("/cut")}, {"options", opts}},
      {{"url", at("/cut")}, {"partialBody", true}, {"options", opts}},
  };
  const auto r = probe(exe, plan);

  EXPECT_EQ(r[0]["status"], 201) << error(r[0]);
  EXPECT_EQ(r[0]["body"], R"(POST {"a":1} yes)");
  // Header names arrive in lower case and each maps to an array of values, even when there is only
  // one.
  EXPECT_EQ(r[0]["headers"]["x-answer"], json({"42"}));

  EXPECT_EQ(r[1]["status"], 200) << error(r[1]);
  EXPECT_EQ(r[1]["body"], "end");
  EXPECT_FALSE(r[2]["ok"]);
  EXPECT_EQ(r[3]["status"], 302) << error(r[3]);
  EXPECT_EQ(r[3]["headers"]["location"], json({"/hop/12"}));

  for (int i : {4, 5, 6, 7}) {
    EXPECT_FALSE(r[i]["ok"]) << plan[i]["url"];
    EXPECT_EQ(r[i].dump().find("TOP-SECRET"), std::string::npos);
  }
  EXPECT_EQ(r[8]["body"], "landed") << error(r[8]);
  EXPECT_EQ(plain.requests(), 1);  // the ftp:// URL never spoke to it
  // An empty part after the colon means that the POST body was dropped along with the method.
  EXPECT_EQ(r[9]["body"], "GET:") << error(r[9]);

  EXPECT_EQ(r[10]["status"], 206) << error(r[10]);
  EXPECT_EQ(r[10]["body"], "56789");
  EXPECT_EQ(r[11]["body"], "0");
  // The cap shortens the body to its first 100000 bytes and does not fail the request.
  EXPECT_EQ(r[12]["body"].get<std::string>(), data.substr(0, 100000)) << error(r[12]);
  EXPECT_EQ(r[13]["body"].get<std::string>().size(), data.size()) << error(r[13]);

  EXPECT_EQ(r[14]["status"], 200) << error(r[14]);
  EXPECT_EQ(r[14]["headers"]["set-cookie"], json({"a=1; Path=/", "b=2; HttpOnly"}));
  EXPECT_EQ(r[15]["status"], 200) << error(r[15]);

  // The same cut reply is read twice: by default it is an error, and with partialBody the bytes
  // received are returned together with a bodyError.
  EXPECT_FALSE(r[16]["ok"]) << r[16].dump();
  EXPECT_EQ(r[17]["body"], "0123") << r[17].dump();
  EXPECT_TRUE(r[17].contains("bodyError")) << r[17].dump();

  std::vector<std::string> ranges;
  for (const auto& seen : fake.received()) {
    // Covers every request the fake saw, including the second one from the client named "cookies",
    // after replies had set hop, a and b.
    EXPECT_FALSE(seen.header("cookie")) << seen.path;
    if (seen.path == "/file") ranges.push_back(seen.header("range").value_or(""));
    if (seen.path == "/echo") {
      // An Expect header would make the client wait for the server's consent before sending the
      // POST body.
      EXPECT_FALSE(seen.header("expect"));
    }
  }
  // The order matches the plan because the probe's requests arrive one after another; the two
  // empty entries are the fetches without a range.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=5-9", "bytes=0-0", "", ""}));
}

// Kept-alive connections serve later requests and redirect hops, unless reuse is turned off.
TEST_F(WinHttpWine, ConnectionReuse) {
  TV_WINDOWS_EXE(exe, "tarvelin-http-probe.exe");
  HttpsFake reused(ca_), fresh(ca_);
  // The handler sends /0 to /1 and /1 to /2, which ends the chain, so one plan entry costs three
  // requests.
  for (HttpsFake* f : {&reused, &fresh}) {
    f->onAny([f](const FakeRequest& r) {
      return r.path == "/2" ? FakeReply::text(200, "end")
                            : redirect(302, r.path == "/0" ? "/1" : "/2");
    });
  }
  json noReuse = trusting();
  noReuse["reuseConnections"] = false;
  // Entries with the same client name are meant to share one client, so the second of each pair
  // gives no options.
  const json plan = {
      {{"url", reused.url("/0")}, {"client", "a"}, {"options", trusting()}},
      {{"url", reused.url("/0")}, {"client", "a"}},
      {{"url", fresh.url("/0")}, {"client", "b"}, {"options", noReuse}},
      {{"url", fresh.url("/0")}, {"client", "b"}},
  };
  const auto r = probe(exe, plan);
  for (const auto& one : r) EXPECT_EQ(one["body"], "end") << one.dump();
  EXPECT_EQ(reused.requests(), 6);
  // Two entries of three requests each travel over one connection, so it survives both the
  // redirects and the step to the next entry.
  EXPECT_EQ(reused.connections(), 1);
  EXPECT_EQ(fresh.requests(), 6);
  // Without reuse every request needs its own connection, redirect hops included: 2 x 3 = 6.
  EXPECT_EQ(fresh.connections(), 6);
}

// Each limit ends its request soon after it falls due, with the phase's message.
TEST_F(WinHttpWine, TimeLimits) {
  TV_WINDOWS_EXE(exe, "tarvelin-http-probe.exe");
  UnansweredPort unanswered;
  RefusedPort refused;
  HttpsFake silentTLS{HttpsFake::PlainHttp{}};  // accepts TCP, never speaks TLS
  HttpsFake hanging(ca_);
  hanging.onAny([](const FakeRequest&) { return FakeReply::hang(); });
  // Sets just one limit to 500 ms, so the message shows which phase ended the request.
  const auto with = [&](const char* limit) {
    json o = trusting();
    o[limit] = 500;
    return o;
  };
  struct Case {
    const char* name;
    std::string url;
    json options;
    const char* message;
    bool timed;  // ends after the limit, not at once
  };
  const Case cases[] = {
      {"connect", "https://127.0.0.1:" + std::to_string(unanswered.port()) + "/",
       with("connectTimeoutMs"), "connection timed out", true},
      {"handshake", "https://127.0.0.1:" + std::to_string(silentTLS.port()) + "/",
       with("tlsHandshakeTimeoutMs"), "TLS handshake timed out", true},
      {"headers", hanging.url("/"), with("responseHeaderTimeoutMs"),
       "timed out awaiting response headers", true},
      {"overall", hanging.url("/"), with("timeoutMs"), "request timed out", true},
      {"refused", "http://127.0.0.1:" + std::to_string(refused.port()) + "/",
       with("connectTimeoutMs"), "", false},
  };
  json plan = json::array();
  // Plan entries follow the order of cases, which lets the loop below pair r[i] with cases[i].
  for (const auto& c : cases) plan.push_back({{"url", c.url}, {"options", c.options}});
  const auto r = probe(exe, plan);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_FALSE(r[i]["ok"]) << c.name;
    EXPECT_NE(error(r[i]).find(c.message), std::string::npos) << c.name << ": " << error(r[i]);
    const int ms = r[i]["ms"];
    if (c.timed) {
      // The limit is 500 ms; the 20 ms below it leave room for coarse timers. The refused
      // connection may fail at once and skips this bound.
      EXPECT_GE(ms, 480) << c.name;
    }
    // The probe reports the time of each request, so Wine's own start does not count towards the
    // 1500 ms.
    EXPECT_LT(ms, 1500) << c.name;
  }
}

// Cancellation ends a request that waits on a silent server.
TEST_F(WinHttpWine, Cancellation) {
  TV_WINDOWS_EXE(exe, "tarvelin-http-probe.exe");
  // The client cancels by closing the request handle; whether that ends a blocked call is the
  // platform's part, asked of WinHTTP itself first.
  HttpsFake silent(HttpsFake::PlainHttp{});
  silent.onAny([](const FakeRequest&) { return FakeReply::hang(); });
  const json platform = probe(exe, json::array({json{{"platform", "closeEndsBlockedCall"},
                                                     {"port", silent.port()},
                                                     {"closeAfterMs", 300}}}))
                            .front();
  ASSERT_TRUE(platform.contains("ms")) << platform;
  // The handle is closed after 300 ms. A call that still lasts 1500 ms could not meet the bound at
  // the end of this test, so the test is skipped.
  if (platform["ms"].get<int>() >= 1500) {
    GTEST_SKIP() << "Wine does not implement ending a blocked synchronous WinHTTP call by closing "
                    "its request handle (WinHttpCloseHandle only drops a reference there): the "
                    "platform's own call took "
                 << platform["ms"] << " ms";
  }
  HttpsFake hanging(ca_);
  hanging.onAny([](const FakeRequest&) { return FakeReply::hang(); });
  // The limit only ends the request where cancelling does not.
  json options = trusting();
  options["timeoutMs"] = 3000;
  const auto r = probe(exe, json::array({json{{"url", hanging.url("/")}, {"cancelAfterMs", 300},
                                              {"options", options}}}));
  const json& cancelled = r.front();
  EXPECT_FALSE(cancelled["ok"]);
  EXPECT_NE(error(cancelled).find("canceled"), std::string::npos) << error(cancelled);
  // Lies between the cancellation at 300 ms and the 3000 ms limit, so a request ended by the limit
  // fails here too.
  EXPECT_LT(cancelled["ms"].get<int>(), 1500);
}

// The test CA is trusted only when given, and the name must match.
TEST_F(WinHttpWine, CertificateVerification) {
  TV_WINDOWS_EXE(exe, "tarvelin-http-probe.exe");
  TestCA otherCA;
  // Needs a name other than ca.pem, which trusting() writes in the same directory.
  const std::string otherPath = dir_.file("other-ca.pem");
  std::ofstream(otherPath) << otherCA.certPem();
  json trustingOther = json::object();
  trustingOther["caFile"] = "Z:" + otherPath;
  struct Case {
    const char* name;
    json options;
    std::vector<std::string> certNames;
    bool ok;
  };
  const Case cases[] = {
      {"trusted CA, matching address", trusting(), {"127.0.0.1"}, true},
      {"system roots only", json::object(), {"127.0.0.1"}, false},
      {"another CA trusted", trustingOther, {"127.0.0.1"}, false},
      {"trusted CA, other name", trusting(), {"other.example"}, false},
  };
  std::vector<std::unique_ptr<HttpsFake>> fakes;
  json plan = json::array();
  for (const auto& c : cases) {
    FakeOptions fo;
    fo.certNames = c.certNames;
    // ca_ signs the certificate in every case, so the cases differ only in what the client trusts
    // and in the name on the certificate.
    fakes.push_back(std::make_unique<HttpsFake>(ca_, fo));
    fakes.back()->onAny([](const FakeRequest&) { return FakeReply::text(200, "hi"); });
    plan.push_back({{"url", fakes.back()->url("/")}, {"options", c.options}});
  }
  const auto r = probe(exe, plan);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r[i]["ok"], cases[i].ok) << cases[i].name << ": " << r[i].dump();
  }
  // A refused server never sees the request, except where the check can only run once the
  // request is on its way (the CA given to the client is checked after WinHTTP's own checks).
  EXPECT_EQ(fakes[0]->requests(), 1);
  // The server at index 2, whose client trusts another CA, has no count checked, since its request
  // may already be on the way when the check runs.
  EXPECT_EQ(fakes[1]->requests(), 0);
  EXPECT_EQ(fakes[3]->requests(), 0);
}

}  // namespace
}  // namespace tv::test
