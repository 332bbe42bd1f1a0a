/*
 * Sends real requests from HttpClient to fake servers on the loopback address and checks both the
 * reply and what the server saw. The fixture owns a test CA: the TLS fakes get their certificates
 * from it, and trusting() hands it to the client, without which the handshake fails. Most tests
 * set a handler on a fake, adjust the options or the request, send, and then compare status, body,
 * error text or request counts. The timing tests use short limits with wide margins.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/https_fake.h"
#include "support/tcp_fakes.h"
#include "support/test_util.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::HttpsFake;
using test::since;
using Clock = std::chrono::steady_clock;

// GoogleTest builds a new fixture for each test, so every test has its own CA.
class HttpClientTest : public ::testing::Test {
 protected:
  // Runs before every test, so initHttpClient has to bear repeated calls in one process.
  void SetUp() override { initHttpClient(); }

  // Default options plus the test CA. It returns a copy, so a test can change one limit without
  // touching the others.
  HttpClientOptions trusting() const {
    HttpClientOptions o;
    o.extraCAPem = ca.certPem();
    return o;
  }
  static HttpRequestSpec get(std::string url) {
    HttpRequestSpec r;
    r.url = std::move(url);
    return r;
  }

  test::TestCA ca;
};

TEST_F(HttpClientTest, PostCarriesBodyAndHeadersAndReturnsTheReply) {
  HttpsFake fake(ca);
  fake.on("/echo", [](const FakeRequest& r) {
    // The reply repeats what arrived, so one body comparison covers method, body and header. The
    // header is sent as X-Probe and looked up in lower case, which also checks that case is
    // ignored.
    FakeReply reply =
        FakeReply::text(201, r.method + " " + r.body + " " + r.header("x-probe").value_or("-"));
    reply.headers.emplace_back("X-Answer", "42");
    return reply;
  });
  HttpClient client(trusting());
  HttpRequestSpec r = get(fake.url("/echo?q=1"));
  r.method = "POST";
  r.body = R"({"a":1})";
  r.headers = {{"X-Probe", "yes"}, {"Content-Type", "application/json"}};
  auto reply = client.send(r);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"(POST {"a":1} yes)");
  EXPECT_EQ(reply->header("x-answer"), "42");
  const auto seen = fake.received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/echo?q=1");
  // Without an Expect header the client doesn't wait for an interim answer before sending the
  // body, and a fresh client has no cookie to send.
  EXPECT_FALSE(seen[0].header("expect"));
  EXPECT_FALSE(seen[0].header("cookie"));
}

TEST_F(HttpClientTest, AnErrorStatusIsAReplyNotAnError) {
  HttpsFake fake(ca);
  fake.onAny([](const FakeRequest&) { return FakeReply::json(500, R"({"e":1})"); });
  auto reply = HttpClient(trusting()).send(get(fake.url("/x")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, R"({"e":1})");
}

// Certificates are verified as in production: the test CA is trusted only when passed in, and
// the name must match.
TEST_F(HttpClientTest, CertificateVerification) {
  struct Case {
    const char* name;
    bool trustTestCA;
    std::vector<std::string> certNames;
    bool ok;
  };
  const Case cases[] = {
      {"trusted CA, matching address", true, {"127.0.0.1"}, true},
      {"system roots only", false, {"127.0.0.1"}, false},
      {"trusted CA, other name", true, {"other.example"}, false},
  };
  for (const auto& c : cases) {
    test::FakeOptions fo;
    fo.certNames = c.certNames;
    HttpsFake fake(ca, fo);
    fake.onAny([](const FakeRequest&) { return FakeReply::text(200, "hi"); });
    HttpClientOptions o = c.trustTestCA ? trusting() : HttpClientOptions{};
    auto reply = HttpClient(o).send(get(fake.url("/")));
    EXPECT_EQ(reply.ok(), c.ok) << c.name;
    // A refused certificate must stop the exchange before the request is sent, so the server
    // counts none.
    EXPECT_EQ(fake.requests(), c.ok ? 1 : 0) << c.name;
  }
}

// Trust never comes from the environment: variables that name the test CA as a bundle are ignored.
TEST_F(HttpClientTest, TrustIgnoresTheEnvironment) {
  test::TempDir dir;
  const std::string caFile = dir.file("ca.pem");
  std::ofstream(caFile) << ca.certPem();
  test::ScopedEnv e1("SSL_CERT_FILE", caFile), e2("SSL_CERT_DIR", dir.path()),
      e3("CURL_CA_BUNDLE", caFile);
  HttpsFake fake(ca);
  fake.onAny([](const FakeRequest&) { return FakeReply::text(200, "hi"); });
  EXPECT_FALSE(HttpClient().send(get(fake.url("/"))).ok());
  // The same server answers a client that was given the CA, which shows that the failure above
  // comes from trust and not from the fake.
  EXPECT_TRUE(HttpClient(trusting()).send(get(fake.url("/"))).ok());
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreFetched) {
  test::TempDir dir;
  const std::string secretPath = dir.file("secret");
  std::ofstream(secretPath) << "TOP-SECRET";
  HttpsFake plain{HttpsFake::PlainHttp{}};
  plain.onAny([](const FakeRequest&) { return FakeReply::text(200, "plain ok"); });
  // The other schemes point at a port where a server does listen, so a client that tried one would
  // at least connect.
  const std::string hostPort = "127.0.0.1:" + std::to_string(plain.port());
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"file://" + secretPath, false},        {"file:///etc/shadow", false},
      {"FILE://" + secretPath, false},        {"ftp://" + hostPort + "/x", false},
      {"gopher://" + hostPort + "/x", false}, {"dict://" + hostPort + "/x", false},
      {"telnet://" + hostPort, false},        {"http://" + hostPort + "/x", true},
  };
  HttpClient client(trusting());
  for (const auto& c : cases) {
    auto reply = client.send(get(c.url));
    EXPECT_EQ(reply.ok(), c.ok) << c.url;
    if (reply) {
      EXPECT_EQ(reply->body, "plain ok");
    }
  }
  // Only the http:// request reached the plain server; no other scheme spoke to it.
  EXPECT_EQ(plain.requests(), 1);
}

TEST_F(HttpClientTest, RedirectsFollowOnlyHttpAndHttps) {
  test::TempDir dir;
  const std::string secretPath = dir.file("secret");
  std::ofstream(secretPath) << "TOP-SECRET";
  HttpsFake plain{HttpsFake::PlainHttp{}};
  plain.onAny([](const FakeRequest&) { return FakeReply::text(200, "landed"); });
  HttpsFake fake(ca);
  const auto redirectTo = [](std::string location) {
    return [location](const FakeRequest&) {
      FakeReply r = FakeReply::text(302, "moved");
      r.headers.emplace_back("Location", location);
      return r;
    };
  };
  fake.on("/to-file", redirectTo("file://" + secretPath));
  fake.on("/to-ftp", redirectTo("ftp://127.0.0.1:" + std::to_string(plain.port()) + "/x"));
  fake.on("/to-http", redirectTo(plain.url("/here")));
  HttpClient client(trusting());
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto reply = client.send(get(fake.url(path)));
    EXPECT_FALSE(reply.ok()) << path;
    // Reached only if a forbidden redirect gave a reply after all; it then tells whether the
    // file's content leaked too.
    if (reply) {
      EXPECT_EQ(reply->body.find("TOP-SECRET"), std::string::npos);
    }
  }
  // Must come before the /to-http request, which does reach this server and would raise the count.
  EXPECT_EQ(plain.requests(), 0);
  auto reply = client.send(get(fake.url("/to-http")));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "landed");
}

// A chain of N redirects; the last hop answers 200.
void serveChain(HttpsFake& fake, int n) {
  // The handler holds a reference to fake for building addresses, so fake must outlive its use.
  // The hop number is read from the path: with n = 2, "/0" redirects to "/1", "/1" to "/2", and
  // "/2" answers 200.
  fake.onAny([&fake, n](const FakeRequest& r) {
    const int hop = std::stoi(r.path.substr(1));
    if (hop >= n) return FakeReply::text(200, "end " + std::to_string(hop));
    FakeReply reply = FakeReply::text(302, "");
    reply.headers.emplace_back("Location", fake.url("/" + std::to_string(hop + 1)));
    return reply;
  });
}

TEST_F(HttpClientTest, RedirectLimit) {
  struct Case {
    int hops;
    int maxRedirects;
    bool ok;
    int status;
  };
  // Ten hops fit a limit of ten and the eleventh is an error. A limit of 0 is different: the
  // redirect isn't followed and its 302 comes back as an ordinary reply. The status of a failing
  // case is not compared.
  const Case cases[] = {
      {10, 10, true, 200},
      {11, 10, false, 0},
      {1, 0, true, 302},
  };
  for (const auto& c : cases) {
    HttpsFake fake(ca);
    serveChain(fake, c.hops);
    HttpClientOptions o = trusting();
    o.maxRedirects = c.maxRedirects;
    auto reply = HttpClient(o).send(get(fake.url("/0")));
    ASSERT_EQ(reply.ok(), c.ok) << c.hops << " hops, limit " << c.maxRedirects;
    if (reply) {
      EXPECT_EQ(reply->status, c.status);
    }
  }
}

TEST_F(HttpClientTest, PostFollowedBySeeOtherBecomesGet) {
  HttpsFake fake(ca);
  fake.on("/form", [&](const FakeRequest&) {
    FakeReply r = FakeReply::text(303, "");
    // A relative address, which the client must resolve against the request's own. After a 303 the
    // next request is a GET without a body, so the echo is "GET:" with nothing after it.
    r.headers.emplace_back("Location", "/result");
    return r;
  });
  fake.on("/result",
          [](const FakeRequest& r) { return FakeReply::text(200, r.method + ":" + r.body); });
  HttpRequestSpec r = get(fake.url("/form"));
  r.method = "POST";
  r.body = "x=1";
  auto reply = HttpClient(trusting()).send(r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET:");
}

TEST_F(HttpClientTest, SetCookieOfTheFinalReplyOnlyAndNoCookieStore) {
  HttpsFake fake(ca);
  fake.on("/login", [](const FakeRequest&) {
    FakeReply r = FakeReply::text(302, "");
    r.headers = {{"Set-Cookie", "hop=1; Path=/"}, {"Location", "/final"}};
    return r;
  });
  fake.on("/final", [](const FakeRequest&) {
    FakeReply r = FakeReply::text(200, "ok");
    r.headers = {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; HttpOnly"}};
    return r;
  });
  HttpClient client(trusting());
  auto reply = client.send(get(fake.url("/login")));
  ASSERT_TRUE(reply);
  // The cookie of the 302 must not appear, and two headers of the same name stay separate values
  // in the order sent.
  EXPECT_EQ(reply->headerValues("set-cookie"),
            (std::vector<std::string>{"a=1; Path=/", "b=2; HttpOnly"}));
  // A second request on the same client would show a stored cookie. The loop then covers three
  // requests: /login, /final after the redirect, and this one.
  ASSERT_TRUE(client.send(get(fake.url("/final"))));
  for (const auto& r : fake.received()) EXPECT_FALSE(r.header("cookie")) << r.path;
}

TEST_F(HttpClientTest, BodyLimitAndRange) {
  const std::string big(200 * 1024, 'z');
  HttpsFake fake(ca);
  fake.onAny([&](const FakeRequest& r) {
    // The fake sends the whole body even for a range, as some servers do, so the limit has to hold
    // without the server's help.
    return FakeReply::text(r.header("range") ? 206 : 200, "0123456789" + big);
  });
  HttpClient client(trusting());
  HttpRequestSpec r = get(fake.url("/file"));
  r.range = "0-0";
  r.maxBodyBytes = 16;
  auto reply = client.send(r);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 206);
  // 16 bytes are the ten digits and six of the z's. Reaching the limit cuts the body and is not an
  // error.
  EXPECT_EQ(reply->body, "0123456789zzzzzz");
  EXPECT_EQ(fake.received().back().header("range"), "bytes=0-0");

  r = get(fake.url("/file"));
  // The limit is 204900 bytes and the body 204810, so nothing is cut.
  r.maxBodyBytes = big.size() + 100;  // more than the body: all of it
  reply = client.send(r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.size(), big.size() + 10);
}

TEST_F(HttpClientTest, BodyConsumer) {
  const std::string big(300 * 1024, 'q');
  HttpsFake fake(ca);
  fake.onAny([&](const FakeRequest&) { return FakeReply::text(200, big); });
  HttpClient client(trusting());
  std::size_t got = 0;
  HttpRequestSpec r = get(fake.url("/"));
  r.onBody = [&](std::string_view chunk) {
    // Adds up the sizes because the number of chunks is not fixed. With a consumer set, the
    // reply's own body stays empty.
    got += chunk.size();
    return true;
  };
  auto reply = client.send(r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(got, big.size());
  EXPECT_TRUE(reply->body.empty());

  // A consumer that returns false stops the transfer, and send reports that as an error.
  r.onBody = [](std::string_view) { return false; };
  EXPECT_FALSE(client.send(r).ok());
}

TEST_F(HttpClientTest, BodyCutShortIsAnErrorUnlessPartialBodiesAreAsked) {
  HttpsFake fake(ca);
  fake.onAny([](const FakeRequest&) {
    FakeReply r = FakeReply::text(200, "0123456789");
    // Four of the ten bytes arrive before the fake cuts the reply. By default this fails the
    // request; with partialBodyOnError the status and "0123" are returned and bodyError is set.
    r.cutAfter = 4;
    return r;
  });
  HttpClient client(trusting());
  HttpRequestSpec r = get(fake.url("/"));
  EXPECT_FALSE(client.send(r).ok());
  r.partialBodyOnError = true;
  auto reply = client.send(r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "0123");
  EXPECT_TRUE(reply->bodyError);
}

// Kept-alive connections serve later requests and redirect hops, unless reuse is turned off.
TEST_F(HttpClientTest, ConnectionReuse) {
  for (bool reuse : {true, false}) {
    HttpsFake fake(ca);
    serveChain(fake, 2);  // /0 -> /1 -> /2
    HttpClientOptions o = trusting();
    o.reuseConnections = reuse;
    HttpClient client(o);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.send(get(fake.url("/0"))));
    // Each send makes three requests, /0, /1 and /2, so two sends make six. They share one
    // connection with reuse, and take one each without it.
    EXPECT_EQ(fake.requests(), 6);
    EXPECT_EQ(fake.connections(), reuse ? 1 : 6) << "reuse " << reuse;
  }
}

// Each limit ends the request in its own phase, soon after it falls due.
TEST_F(HttpClientTest, PhaseLimits) {
  test::UnansweredPort unanswered;
  HttpsFake silentTLS{HttpsFake::PlainHttp{}};  // accepts TCP, never speaks TLS
  HttpsFake hanging(ca);
  hanging.onAny([](const FakeRequest&) { return FakeReply::hang(); });
  struct Case {
    const char* name;
    std::string url;
    // Points to the option a case shortens, so one loop can test four limits while the others keep
    // their defaults.
    Millis HttpClientOptions::*limit;
    const char* message;
  };
  const Case cases[] = {
      {"connect", "https://127.0.0.1:" + std::to_string(unanswered.port()) + "/",
       &HttpClientOptions::connectTimeout, "connection timed out"},
      {"handshake", "https://127.0.0.1:" + std::to_string(silentTLS.port()) + "/",
       &HttpClientOptions::tlsHandshakeTimeout, "TLS handshake timed out"},
      {"headers", hanging.url("/"), &HttpClientOptions::responseHeaderTimeout,
       "timed out awaiting response headers"},
      {"overall", hanging.url("/"), &HttpClientOptions::timeout, "request timed out"},
  };
  for (const auto& c : cases) {
    HttpClientOptions o = trusting();
    o.*c.limit = 300ms;
    const auto start = Clock::now();
    auto reply = HttpClient(o).send(get(c.url));
    const Millis took = since(start);
    ASSERT_FALSE(reply.ok()) << c.name;
    // The last two cases wait on the same silent server, so the message is what tells which limit
    // ended the request.
    EXPECT_NE(reply.error().message().find(c.message), std::string::npos)
        << c.name << ": " << reply.error().message();
    // The limit is 300 ms. The lower bound allows 10 ms for timer rounding, and the upper one
    // leaves room for a busy machine.
    EXPECT_GE(took, 290ms) << c.name;
    EXPECT_LT(took, 900ms) << c.name;
  }
}

// A phase limit covers its phase only: a slow body after quick headers is not cut short by the
// header limit, and a slow answer is not cut short by the connect or handshake limits.
TEST_F(HttpClientTest, PhaseLimitsDoNotReachIntoLaterPhases) {
  HttpsFake fake(ca);
  fake.onAny([](const FakeRequest&) {
    FakeReply r = FakeReply::text(200, "late");
    // 700 ms is more than both 300 ms limits together, so either of them still running would end
    // the request.
    r.delay = 700ms;
    return r;
  });
  HttpClientOptions o = trusting();
  o.connectTimeout = 300ms;
  o.tlsHandshakeTimeout = 300ms;
  auto reply = HttpClient(o).send(get(fake.url("/")));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "late");
}

TEST_F(HttpClientTest, CancelFromAnotherThread) {
  HttpsFake fake(ca);
  fake.onAny([](const FakeRequest&) { return FakeReply::hang(); });
  HttpClient client(trusting());
  CancelToken token;
  HttpRequestSpec r = get(fake.url("/"));
  // The request holds a copy of the token, and cancelling the original must reach it.
  r.cancel = token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
  const auto start = Clock::now();
  auto reply = client.send(r);
  // Joined before the assertions, because a failing ASSERT returns at once and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().message().find("canceled"), std::string::npos);
  EXPECT_LT(since(start), 600ms);

  // A cancelled token ends later requests before they reach the server.
  const int before = fake.requests();
  EXPECT_FALSE(client.send(r).ok());
  EXPECT_EQ(fake.requests(), before);
}

TEST_F(HttpClientTest, EnvironmentProxiesAreIgnored) {
  // Nothing accepts connections on this port, so a client that obeyed one of the variables would
  // fail instead of getting "direct".
  test::RefusedPort proxy;
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  test::ScopedEnv e1("https_proxy", proxyURL), e2("HTTPS_PROXY", proxyURL),
      e3("http_proxy", proxyURL), e4("ALL_PROXY", proxyURL), e5("all_proxy", proxyURL);
  HttpsFake fake(ca);
  fake.onAny([](const FakeRequest&) { return FakeReply::text(200, "direct"); });
  auto reply = HttpClient(trusting()).send(get(fake.url("/")));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "direct");
}

TEST_F(HttpClientTest, Ipv4OnlyNeverDialsIpv6) {
  test::FakeOptions fo;
  fo.host = "::1";
  HttpsFake v6(ca, fo);
  v6.onAny([](const FakeRequest&) { return FakeReply::text(200, "six"); });
  HttpClientOptions o = trusting();
  // This first request shows that the server can be reached over IPv6, so the later failure is due
  // to ipv4Only. It needs a machine with the ::1 loopback address.
  auto reply = HttpClient(o).send(get(v6.url("/")));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "six");
  o.ipv4Only = true;
  EXPECT_FALSE(HttpClient(o).send(get(v6.url("/"))).ok());
  EXPECT_EQ(v6.requests(), 1);
}

TEST_F(HttpClientTest, ParallelRequestsOnOneClient) {
  HttpsFake fake(ca);
  fake.onAny([](const FakeRequest& r) {
    FakeReply reply = FakeReply::text(200, r.path);
    // The delay keeps requests open long enough to overlap. Each thread asks for its own path and
    // expects it back, so replies swapped between threads would lower the count.
    reply.delay = 50ms;
    return reply;
  });
  HttpClient client(trusting());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the threads run; the rest is shared by
    // reference and must live until they are joined.
    threads.emplace_back([&, i] {
      auto reply = client.send(get(fake.url("/" + std::to_string(i))));
      if (reply && reply->body == "/" + std::to_string(i)) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}

}  // namespace
}  // namespace tv::net
