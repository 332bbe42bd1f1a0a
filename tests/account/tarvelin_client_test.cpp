/*
 * Drives a TarvelinClient against HTTPS fakes on loopback to check its sign-in race, profile
 * lookup, catalogue requests and plain requests. The fixture owns five fakes sharing one test CA,
 * plus a port that refuses; configFor turns a list of behaviours into base URLs in the same order
 * and passes the CA certificate to the client. A login first races the base URLs for a token, then
 * uses that token for the profile and for the catalogue of the winning base. The fakes record what
 * they received, so tests check both the result and the requests behind it.
 */
#include "account/tarvelin_client.h"

#include <gtest/gtest.h>

#include "base/user_errors.h"
#include "support/https_fake.h"
#include "support/tcp_fakes.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::HttpsFake;
using test::since;
using Clock = std::chrono::steady_clock;

// How one base URL behaves.
struct Behaviour {
  // The status, body and delay matter only for Answer. Hang accepts the request without replying,
  // while Refuse never reaches a fake at all.
  enum Kind { Answer, Hang, Refuse } kind = Answer;
  int status = 0;
  std::string body;
  Millis delay{0};
};
Behaviour answer(int status, std::string body, Millis delay = 0ms) {
  return {Behaviour::Answer, status, std::move(body), delay};
}
const Behaviour kHang{Behaviour::Hang, 0, "", Millis(0)};
const Behaviour kRefuse{Behaviour::Refuse, 0, "", Millis(0)};
const Behaviour k401 = answer(401, R"({"error":"bad credentials"})");

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::initHttpClient();
    // Five fakes cover the longest behaviour list used here. They share one CA, so a single
    // certificate in the config covers them all.
    for (int i = 0; i < 5; ++i) apis.push_back(std::make_unique<HttpsFake>(ca));
  }
  void TearDown() override {
    // The fakes stop before the wait, because a race can be won while a silent base URL still
    // holds its attempt open.
    for (auto& f : apis) f->stop();
    EXPECT_TRUE(waitSignInAttempts(10s));
  }

  // Base URL i follows behaviours[i] at "/api/auth/login".
  TarvelinClientConfig configFor(const std::vector<Behaviour>& behaviours) {
    // The list may have at most as many entries as there are fakes, since entry i uses apis[i]. An
    // empty list is fine for tests that pass a base URL to doRequest themselves. Table tests call
    // this once per case, which sets the login handler anew on the same fakes.
    TarvelinClientConfig c;
    for (std::size_t i = 0; i < behaviours.size(); ++i) {
      // Copied, and captured by value below, because the handler runs after this function has
      // returned and must not refer to the caller's list.
      const Behaviour b = behaviours[i];
      if (b.kind == Behaviour::Refuse) {
        // A refusing entry still takes its place in the list, so later base URLs keep the index of
        // their fake.
        c.apiBaseURLs.push_back("https://127.0.0.1:" + std::to_string(refused.port()) + "/api");
        continue;
      }
      apis[i]->on("/api/auth/login", [b](const FakeRequest&) {
        if (b.kind == Behaviour::Hang) return FakeReply::hang();
        FakeReply r = FakeReply::json(b.status, b.body);
        r.delay = b.delay;
        return r;
      });
      c.apiBaseURLs.push_back(apis[i]->url("/api"));
    }
    // The profile always comes from the third fake, whatever part that fake plays in the sign-in
    // race.
    c.profileBaseURLs = {apis[2]->url("/api")};
    c.transport.extraCAPem = ca.certPem();
    return c;
  }

  // Declared before the fakes made from it, so it is destroyed after them.
  test::TestCA ca;
  test::RefusedPort refused;
  std::vector<std::unique_ptr<HttpsFake>> apis;
};

TEST_F(ServiceTest, SignInFailureMessages) {
  // The token is pasted in without JSON escaping, so it must not contain quotes or backslashes.
  const auto ok = [](const char* token) {
    return answer(200, std::string(R"({"token":")") + token + "\"}");
  };
  struct Case {
    const char* name;
    std::vector<Behaviour> behaviours;
    ErrorKind kind;
  };
  // Only a 401 counts as a rejection. If every base URL rejects, the result is SignInRejected; if
  // none does and no token arrives, it is SignInNoConnection; a mixture gives SignInRetry. Four
  // 401 answers with one 403 are therefore a retry, as is one 401 among four refusals. A 2xx
  // answer without a non-empty text token counts as neither a win nor a rejection.
  const Case cases[] = {
      {"five rejections", {k401, k401, k401, k401, k401}, ErrorKind::SignInRejected},
      {"five 500 answers",
       {answer(500, "{}"), answer(500, "{}"), answer(500, "{}"), answer(500, "{}"),
        answer(500, "")},
       ErrorKind::SignInNoConnection},
      {"all refused", {kRefuse, kRefuse, kRefuse, kRefuse, kRefuse}, ErrorKind::SignInNoConnection},
      {"2xx without token, rest rejected",
       {answer(200, R"({"ok":true})"), k401, k401, k401, k401},
       ErrorKind::SignInRetry},
      {"empty token, rest rejected", {ok(""), k401, k401, k401, k401}, ErrorKind::SignInRetry},
      {"token not a text", {answer(200, R"({"token":7})"), k401, k401, k401, k401}, ErrorKind::SignInRetry},
      {"2xx body not JSON", {answer(200, "token=abc"), k401, k401, k401, k401}, ErrorKind::SignInRetry},
      {"rejection and refusals", {kRefuse, k401, kRefuse, kRefuse, kRefuse}, ErrorKind::SignInRetry},
      {"2xx without token everywhere",
       {answer(200, "{}"), answer(204, ""), answer(200, "{}"), answer(200, "[]"),
        answer(200, "null")},
       ErrorKind::SignInNoConnection},
      {"401 carrying a token is a rejection",
       {answer(401, R"({"token":"x"})"), k401, k401, k401, k401},
       ErrorKind::SignInRejected},
      {"403 and 401", {answer(403, "{}"), k401, k401, k401, k401}, ErrorKind::SignInRetry},
  };
  // The same fakes serve every case, so the last check subtracts the login requests from the total
  // instead of expecting a fixed count.
  for (const auto& c : cases) {
    TarvelinClient client(configFor(c.behaviours));
    // Remembered because a failed login must leave the client on the base URL it started with.
    const std::string firstBase = client.baseURL();
    auto account = client.login("user", "pass");
    ASSERT_FALSE(account.ok()) << c.name;
    EXPECT_EQ(account.error().kind(), c.kind) << c.name;
    EXPECT_EQ(client.baseURL(), firstBase) << c.name;
    // No profile or catalogue request follows a failed sign-in.
    for (auto& f : apis) EXPECT_EQ(f->requests() - f->requests("/api/auth/login"), 0) << c.name;
  }
}

// The first base URL never answers (it would time out), the second rejects, the third issues a
// token: the third wins whatever the order in which the answers arrive.
TEST_F(ServiceTest, FirstTokenWinsInAnyArrivalOrder) {
  struct Case {
    // These delay the second, third and fourth base URLs, in that order.
    Millis rejectAfter, tokenAfter, failAfter;
  };
  // The token arrives last in the first and third cases, first in the second, and between the
  // other two answers in the fourth. A rejection or a 500 that comes earlier must not end the
  // race.
  const Case cases[] = {
      {0ms, 150ms, 50ms}, {150ms, 0ms, 50ms}, {50ms, 100ms, 0ms}, {100ms, 50ms, 150ms}};
  for (const auto& c : cases) {
    const auto cfg = configFor({kHang, answer(401, "{}", c.rejectAfter),
                                answer(200, R"({"token":"tok-3"})", c.tokenAfter),
                                answer(500, "{}", c.failAfter), kRefuse});
    TarvelinClient client(cfg);
    const auto start = Clock::now();
    auto won = client.signIn("user", "pass");
    ASSERT_TRUE(won) << won.error().message();
    // The slowest token takes 150 ms, so waiting for the silent base URL would clearly overrun
    // this bound.
    EXPECT_LT(since(start), cfg.limits.signIn - 2s);  // not held up by the silent base URL
    EXPECT_EQ(won->base, cfg.apiBaseURLs[2]);
    EXPECT_EQ(won->token, "tok-3");
    EXPECT_EQ(won->code, 200);
    // Winning also moves the client to that base URL, so later requests go there.
    EXPECT_EQ(client.baseURL(), cfg.apiBaseURLs[2]);
  }
}

TEST_F(ServiceTest, AnyTwoHundredStatusWithATokenWins) {
  // The winner sits fourth among rejections and answers 201 with an extra field, which must not
  // matter.
  const auto cfg = configFor({k401, k401, k401, answer(201, R"({"token":"t201","x":1})"), k401});
  TarvelinClient client(cfg);
  auto won = client.signIn("u", "p");
  ASSERT_TRUE(won);
  EXPECT_EQ(won->base, cfg.apiBaseURLs[3]);
  EXPECT_EQ(won->token, "t201");
}

// Every attempt carries its own limit: a silent base URL ends the race after about that long
// (and well before the request limit).
TEST_F(ServiceTest, SignInEndsAfterTheAttemptLimit) {
  // Four rejections do not settle the outcome while the fifth attempt is open: had it rejected
  // too, the error would be SignInRejected. The client must wait for it, and its timeout turns the
  // result into SignInRetry.
  auto cfg = configFor({k401, k401, kHang, k401, k401});
  cfg.limits.signIn = 1s;
  TarvelinClient client(cfg);
  const auto start = Clock::now();
  auto account = client.login("u", "p");
  const Millis took = since(start);
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().kind(), ErrorKind::SignInRetry);
  EXPECT_GE(took, 1s - 100ms);
  EXPECT_LT(took, 1s + 5s);
}

TEST(ClientLimits, TheProductsValues) {
  // Other tests shorten some limits in their own configs, so the values that buildClientConfig
  // supplies are pinned here.
  const ClientLimits limits = buildClientConfig().limits;
  EXPECT_EQ(limits.request, 20s);
  EXPECT_EQ(limits.signIn, 8s);
  EXPECT_EQ(limits.profile, 5s);
  EXPECT_EQ(limits.lastProfile, 15s);
}

TEST_F(ServiceTest, LoginAssemblesTheAccount) {
  // The second base URL wins after 30 ms, while the third rejects the sign-in yet serves the
  // profile. This shows that the profile source does not depend on who won the race.
  const auto cfg =
      configFor({kHang, answer(200, R"({"token":"tok-2"})", 30ms), k401, k401, kRefuse});
  HttpsFake& winner = *apis[1];
  HttpsFake& profile = *apis[2];
  HttpsFake subscription(ca);
  // The text holds no usable link, so the subscription is fetched but adds no server to the
  // account.
  subscription.onAny([](const FakeRequest&) { return FakeReply::text(200, "not a link\n"); });
  profile.on("/api/subscriber/me", [](const FakeRequest&) {
    return FakeReply::json(200, R"({"username":"u","plan":{"days":30}})");
  });
  // The subscription fake is captured by reference and has to outlive the login call, which it
  // does as a local of this test.
  winner.on("/api/subscriber/v2ray", [&](const FakeRequest&) {
    return FakeReply::json(200, R"({"peer":{"sub_url":")" + subscription.url("/sub?k=1") + "\"}}");
  });
  winner.on("/api/subscriber/wg", [](const FakeRequest&) {
    return FakeReply::json(
        200, R"({"peers":[{"server_name":"W","config":"[Peer]\nEndpoint = 1.2.3.4:51820"}]})");
  });
  winner.on("/api/subscriber/cisco", [](const FakeRequest&) {
    return FakeReply::json(
        200,
        R"({"peers":[{"server":"vpn.example:443"},{"server":"b.example","server_name":"B"}]})");
  });
  TarvelinClient client(cfg);
  // The quote, the umlaut and the angle brackets show that credentials are encoded as JSON and
  // come back unchanged in the account.
  auto account = client.login("us\"er", "pä<ss>");
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->Username, "us\"er");
  EXPECT_EQ(account->Password, "pä<ss>");
  EXPECT_EQ(account->Token, "tok-2");
  EXPECT_EQ(account->BaseURL, cfg.apiBaseURLs[1]);
  EXPECT_EQ(account->Raw, Json::parse(R"({"username":"u","plan":{"days":30}})"));
  std::vector<std::string> ids;
  for (const auto& s : account->Servers) ids.push_back(s.ID + "/" + s.Name + "/" + s.Protocol);
  // Numbering starts at 0 for each kind, with WireGuard before cisco. The first cisco peer has no
  // server_name and falls back to "Cisco".
  EXPECT_EQ(ids, (std::vector<std::string>{"wg-0/W/wireguard", "cisco-0/Cisco/cisco",
                                           "cisco-1/B/cisco"}));

  // The sign-in request.
  const auto logins = winner.received();
  // Asserted first because front() on an empty list is undefined. The login is the winner's first
  // request, as the catalogue needs its token.
  ASSERT_FALSE(logins.empty());
  const FakeRequest& login = logins.front();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.path, "/api/auth/login");
  EXPECT_EQ(Json::parse(login.body), (Json{{"username", "us\"er"}, {"password", "pä<ss>"}}));
  EXPECT_EQ(login.header("content-type"), "application/json");
  EXPECT_EQ(login.header("accept"), "application/json");
  // The origin is the base URL without its trailing "/api", and the referer is that origin plus a
  // slash.
  EXPECT_EQ(login.header("origin"), winner.url(""));
  EXPECT_EQ(login.header("referer"), winner.url("/"));
  EXPECT_FALSE(login.header("authorization"));

  // The profile from the profile base URL, the catalogue from the winner, all with the token.
  EXPECT_EQ(profile.requests("/api/subscriber/me"), 1);
  EXPECT_EQ(winner.requests("/api/subscriber/me"), 0);
  std::vector<std::string> paths;
  for (const auto& r : winner.received()) {
    if (r.path == "/api/auth/login") continue;
    paths.push_back(r.path);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-2") << r.path;
    EXPECT_FALSE(r.header("content-type")) << r.path;
  }
  // The list is compared in order, so the catalogue requests must also arrive in this sequence.
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/subscriber/v2ray", "/api/subscriber/wg",
                                             "/api/subscriber/cisco"}));
  // This fake also received a sign-in attempt, which carries no token, so the last request is the
  // one to check.
  EXPECT_EQ(profile.received().back().header("authorization"), "Bearer tok-2");
  // The subscription URL is fetched with the program's agent and without the token.
  ASSERT_EQ(subscription.requests(), 1);
  const FakeRequest sub = subscription.received().front();
  // The target keeps the query string, so the subscription key must survive the trip from the JSON
  // reply to the request.
  EXPECT_EQ(sub.target, "/sub?k=1");
  EXPECT_EQ(sub.header("user-agent"), "Tarvelin-Windows/1.0");
  EXPECT_FALSE(sub.header("authorization"));
}

TEST_F(ServiceTest, LoginSucceedsWithNothingBehindTheToken) {
  const auto cfg = configFor({answer(200, R"({"token":"t"})"), k401, k401, k401, k401});
  // The profile fails on every fake, so no fallback can supply one. Raw must then be an empty
  // object rather than null, and the login still succeeds because the token alone is enough.
  for (auto& f : apis) {
    f->on("/api/subscriber/me", [](const FakeRequest&) { return FakeReply::json(500, "{}"); });
  }
  TarvelinClient client(cfg);
  auto account = client.login("u", "p");
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->Raw, Json::object());
  EXPECT_TRUE(account->Servers.empty());
  EXPECT_EQ(apis[0]->requests("/api/subscriber/wg"), 1);  // asked, answered 404
}

// ---- do ----

TEST(OriginOf, Table) {
  // Only an exact "/api" at the end is removed. A trailing slash prevents the match, "api" without
  // its slash stays whole, and "/api" alone leaves an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"https://a.example/api", "https://a.example"},
      {"https://a.example:8443/x/api", "https://a.example:8443/x"},
      {"https://a.example", "https://a.example"},
      {"https://a.example/api/", "https://a.example/api/"},
      {"/api", ""},
      {"api", "api"},
      {"", ""},
  };
  for (const auto& [base, origin] : cases) EXPECT_EQ(originOf(base), origin) << base;
}

TEST_F(ServiceTest, DoRequestReturnsAnyStatusAndLimitsTime) {
  HttpsFake& f = *apis[0];
  f.on("/x/missing", [](const FakeRequest&) { return FakeReply::json(404, R"({"e":"no"})"); });
  f.on("/x/slow", [](const FakeRequest&) {
    FakeReply r = FakeReply::json(200, "{}");
    // The delay lies between the 200 ms and 2000 ms timeouts used below, so one call fails and the
    // other succeeds on the same path.
    r.delay = 600ms;
    return r;
  });
  f.on("/x/cut", [](const FakeRequest&) {
    FakeReply r = FakeReply::json(200, R"({"long":"body"})");
    // The first five bytes of the body are {"lon, which is exactly what the "/cut" case expects
    // back.
    r.cutAfter = 5;
    return r;
  });
  // No sign-in takes place here; configFor is used for the CA certificate that lets the client
  // accept the fake.
  TarvelinClient client(configFor({}));
  const std::string base = f.url("/x");
  struct Case {
    const char* path;
    Millis timeout;
    int status;
    std::string body;
    bool err;
  };
  const Case cases[] = {
      {"/missing", 0ms, 404, R"({"e":"no"})", false},
      {"/slow", 0ms, 200, "{}", false},  // the client's own 20 s
      {"/slow", 200ms, 0, "", true},     // a fresh client with 200 ms
      {"/slow", 2000ms, 200, "{}", false},
      {"/cut", 0ms, 200, R"({"lon)", false},  // a body that breaks off: what came, no error
  };
  // An HTTP status such as 404 is a normal reply with its body kept. Only a request that gets no
  // reply sets err, and then the status is 0. A timeout of 0 selects the client's own limit.
  for (const auto& c : cases) {
    const ApiReply r = client.doRequest("GET", base, c.path, "", std::nullopt, c.timeout);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.timeout.count();
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.err.has_value(), c.err) << c.path;
  }
  // The new variable hides the fixture member of the same name even inside its own initializer, so
  // the port has to be reached through this.
  const ApiReply refused =
      client.doRequest("GET", "https://127.0.0.1:" + std::to_string(this->refused.port()), "/", "",
                       std::nullopt, 0ms);
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(refused.err);
}

TEST_F(ServiceTest, DoRequestHeaders) {
  HttpsFake& f = *apis[0];
  f.onAny([](const FakeRequest&) { return FakeReply::json(200, "{}"); });
  TarvelinClient client(configFor({}));
  (void)client.doRequest("POST", f.url("/v1"), "/p", "abc", std::string(R"({"k":1})"), 0ms);
  (void)client.doRequest("GET", f.url("/api"), "/q", "", std::nullopt, 0ms);
  const auto seen = f.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/p");
  EXPECT_EQ(seen[0].body, R"({"k":1})");
  // The token argument becomes a bearer header. The second request passes an empty token and must
  // carry no such header at all.
  EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("origin"), f.url("/v1"));  // no "/api" to strip
  EXPECT_EQ(seen[0].header("referer"), f.url("/v1/"));
  EXPECT_EQ(seen[1].path, "/api/q");
  EXPECT_FALSE(seen[1].header("authorization"));
  // The content type goes with a body, and std::nullopt means there is none.
  EXPECT_FALSE(seen[1].header("content-type"));
  EXPECT_EQ(seen[1].header("origin"), f.url(""));
  EXPECT_EQ(seen[1].header("accept"), "application/json");
}

// ---- fetchMe ----

struct ProfileCase {
  const char* name;
  Behaviour profile;  // the profile base URL
  Behaviour base;     // the client's base URL
  Json expected;
  // These count what reached the fakes. A refused profile URL therefore counts 0, although the
  // client did try it.
  int profileRequests, baseRequests;
};

TEST_F(ServiceTest, ProfileFetchOrder) {
  const Behaviour objA = answer(200, R"({"a":1})"), objB = answer(200, R"({"b":2})");
  // The first candidate whose successful answer parses as an object or null ends the search. An
  // array, HTML or an error status moves on to the client's base URL. Null counts as an answer, so
  // the base URL is not asked; when both candidates fail, the result is an empty object.
  const ProfileCase cases[] = {
      {"profile URL first", objA, objB, Json{{"a", 1}}, 1, 0},
      {"profile URL fails", answer(500, R"({"a":1})"), objB, Json{{"b", 2}}, 1, 1},
      {"profile not an object", answer(200, "[1,2]"), objB, Json{{"b", 2}}, 1, 1},
      {"profile not JSON", answer(200, "<html>"), objB, Json{{"b", 2}}, 1, 1},
      {"null is an absent profile", answer(200, "null"), objB, Json(nullptr), 1, 0},
      {"profile URL refused", kRefuse, objB, Json{{"b", 2}}, 0, 1},
      {"both fail", answer(502, ""), answer(401, "{}"), Json::object(), 1, 1},
  };
  for (const auto& c : cases) {
    // New fakes start with no recorded requests, which keeps the counts exact per case. Only two
    // are made, so configFor, which reads the third, cannot be used here.
    apis.clear();  // fresh fakes for every case
    apis.push_back(std::make_unique<HttpsFake>(ca));
    apis.push_back(std::make_unique<HttpsFake>(ca));
    const auto serve = [](HttpsFake& f, const Behaviour& b) {
      f.on("/api/subscriber/me",
           [b](const FakeRequest&) { return FakeReply::json(b.status, b.body); });
    };
    serve(*apis[0], c.profile);
    serve(*apis[1], c.base);
    TarvelinClientConfig cfg;
    cfg.apiBaseURLs = {apis[1]->url("/api")};
    cfg.profileBaseURLs = {c.profile.kind == Behaviour::Refuse
                               ? "https://127.0.0.1:" + std::to_string(refused.port()) + "/api"
                               : apis[0]->url("/api")};
    cfg.transport.extraCAPem = ca.certPem();
    TarvelinClient client(cfg);
    EXPECT_EQ(client.fetchMe("tk"), c.expected) << c.name;
    EXPECT_EQ(apis[0]->requests("/api/subscriber/me"), c.profileRequests) << c.name;
    EXPECT_EQ(apis[1]->requests("/api/subscriber/me"), c.baseRequests) << c.name;
    for (const auto& r : apis[1]->received()) EXPECT_EQ(r.header("authorization"), "Bearer tk");
  }
}

TEST_F(ServiceTest, ProfileFetchSameURLOnce) {
  apis[0]->on("/api/subscriber/me", [](const FakeRequest&) { return FakeReply::json(500, ""); });
  // The profile and base lists name the same URL. It is asked once even though it fails, since
  // asking again would only repeat the request.
  TarvelinClientConfig cfg;
  cfg.apiBaseURLs = {apis[0]->url("/api")};
  cfg.profileBaseURLs = {apis[0]->url("/api")};
  cfg.transport.extraCAPem = ca.certPem();
  TarvelinClient client(cfg);
  EXPECT_EQ(client.fetchMe("t"), Json::object());
  EXPECT_EQ(apis[0]->requests(), 1);
}

// One limit for the profile base URL, a longer one for the last candidate.
TEST_F(ServiceTest, ProfileFetchTimeLimits) {
  TarvelinClientConfig cfg;
  cfg.apiBaseURLs = {apis[1]->url("/api")};
  cfg.profileBaseURLs = {apis[0]->url("/api")};
  cfg.transport.extraCAPem = ca.certPem();
  cfg.limits.profile = 1s;
  cfg.limits.lastProfile = 6s;
  apis[0]->on("/api/subscriber/me", [](const FakeRequest&) { return FakeReply::hang(); });
  apis[1]->on("/api/subscriber/me",
              [](const FakeRequest&) { return FakeReply::json(200, R"({"b":1})"); });
  TarvelinClient client(cfg);
  auto start = Clock::now();
  EXPECT_EQ(client.fetchMe("t"), Json({{"b", 1}}));
  const Millis took = since(start);
  // The silent profile URL uses up its 1 s before the base URL answers. The upper bound of 5 s
  // stays below the 6 s limit, so applying the longer limit to the first candidate would fail the
  // test.
  EXPECT_GE(took, 1s - 100ms);
  EXPECT_LT(took, 1s + 4s);

  // The last candidate may take longer than the first limit.
  apis[0]->on("/api/subscriber/me", [](const FakeRequest&) { return FakeReply::json(500, ""); });
  // The 1.5 s delay is over the 1 s profile limit but under the 6 s one, so the reply arrives only
  // if the last candidate gets the longer limit.
  apis[1]->on("/api/subscriber/me", [](const FakeRequest&) {
    FakeReply r = FakeReply::json(200, R"({"late":true})");
    r.delay = 1500ms;
    return r;
  });
  EXPECT_EQ(client.fetchMe("t"), Json({{"late", true}}));
}

}  // namespace
}  // namespace tv
