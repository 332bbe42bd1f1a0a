// The sign-in exchange against a scripted HTTPS server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "base/user_errors.h"
#include "cisco/auth.h"
#include "net/socket.h"
#include "support/https_fake.h"
#include "support/tcp_fakes.h"

namespace tv::cisco {
namespace {

using namespace std::chrono_literals;

// Request bodies are compared as whole texts, so this has to match the client's declaration byte
// for byte. The fake replies start with it too.
const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Begins in the middle of an open config-auth tag: the first piece is that tag's last attribute
// and its closing bracket. The text before it must therefore end with a space.
const std::string kClient =
    R"(aggregate-auth-version="2"><version who="vpn">4.10.05085</version><device-id>win</device-id>)";

// inner goes in as it is, so callers pass finished markup and escape any text themselves.
std::string reply(const std::string& type, const std::string& inner = "") {
  return kHead + "\n<config-auth client=\"vpn\" type=\"" + type + "\">" + inner + "</config-auth>";
}
// The default id matters: a form called main that comes back after the credentials were sent can
// be read as a refused login. Tests that need more rounds pass another id or ask for a password.
std::string form(const std::string& inputs, const std::string& id = "main",
                 const std::string& action = "/auth") {
  return reply("auth-request", "<auth id=\"" + id + "\"><form method=\"post\" action=\"" + action +
                                   "\">" + inputs + "</form></auth>");
}
// The type is text even for password fields, so the tests show that the client picks its answer by
// the field's name.
std::string input(const std::string& name) { return "<input type=\"text\" name=\"" + name + "\"/>"; }

// Each cookie gets a Set-Cookie header of its own, attributes included, as a server would send
// them.
test::FakeReply xml(const std::string& body, std::vector<std::string> cookies = {}) {
  test::FakeReply r = test::FakeReply::text(200, body);
  for (auto& c : cookies) r.headers.emplace_back("Set-Cookie", std::move(c));
  return r;
}

// Runs the real client against an HTTPS server on loopback. Tests either script the replies in
// order or set handlers for single paths, then call signIn and inspect the requests that the fake
// recorded.
class CiscoSignIn : public ::testing::Test {
 protected:
  CiscoSignIn() : fake(ca), server(ciscoServer("127.0.0.1:" + std::to_string(fake.port()))) {
    net::HttpClientOptions o = ciscoHttpOptions();
    // Starts from the sign-in's own options, so the tests run under its real settings. The test CA
    // is added because the fake's certificate comes from it, and the handshake would fail
    // verification without it.
    o.extraCAPem = ca.certPem();
    client = std::make_unique<net::HttpClient>(o);
  }
  Result<std::string> signIn(const std::string& user = "ali", const std::string& pass = "pw") {
    return ciscoSignIn(*client, server, user, pass);
  }
  // Answers the n-th request (0: init) with script[n], the last entry for all later ones.
  void script(std::vector<test::FakeReply> replies) {
    // The list must not be empty, since size() - 1 would wrap around. The counter is not reset
    // here, so a test that scripts again sets served to 0 first.
    steps = std::move(replies);
    fake.onAny([this](const test::FakeRequest&) {
      // With three entries, requests 0, 1 and 2 get their own reply, and request 3 gets min(3, 2)
      // = 2, the last one again.
      const std::size_t n = std::min<std::size_t>(served++, steps.size() - 1);
      return steps[n];
    });
  }
  std::vector<test::FakeRequest> requests() const { return fake.received(); }

  // The order of these members matters: the constructor makes fake from ca and server from the
  // port of fake, and members are initialised in the order they are declared.
  test::TestCA ca;
  test::HttpsFake fake;
  CiscoServer server;
  std::unique_ptr<net::HttpClient> client;
  std::vector<test::FakeReply> steps;
  // Atomic because the fake answers while the test's own thread is blocked inside signIn.
  std::atomic<std::size_t> served{0};
};

TEST(CiscoServerText, AddressHostNameAndBaseURL) {
  struct Case {
    std::string host, address, name, base;
  };
  // Port 443 is filled in when none is given. A text with several colons and no brackets is taken
  // as a whole IPv6 address; brackets are put around it in the address and the URL but never in
  // the host name.
  const Case cases[] = {
      {"vpn.example:8443", "vpn.example:8443", "vpn.example", "https://vpn.example:8443"},
      {"vpn.example", "vpn.example:443", "vpn.example", "https://vpn.example:443"},
      {"198.18.0.1", "198.18.0.1:443", "198.18.0.1", "https://198.18.0.1:443"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443", "2001:db8::1", "https://[2001:db8::1]:443"},
      {"2001:db8::1", "[2001:db8::1]:443", "2001:db8::1", "https://[2001:db8::1]:443"},
  };
  for (const auto& c : cases) {
    const CiscoServer s = ciscoServer(c.host);
    EXPECT_EQ(s.address, c.address) << c.host;
    EXPECT_EQ(s.hostName, c.name) << c.host;
    EXPECT_EQ(s.baseURL, c.base) << c.host;
  }
}

// Follows three rounds in which the field names decide the answers. Names with "user" get the user
// name whatever their case, names with "passw" get the password, and "answer" stays empty. The
// field user_pass gets the user name, so the user rule comes before any password rule. The
// selection list gets no element at all.
TEST_F(CiscoSignIn, AnswersWhatTheFormsAsk) {
  script({
      xml(form(input("username")), {"webvpncontext=ctx1; path=/; Secure"}),
      xml(form(input("UserName") + input("passwd") + input("secondary_password") +
               input("answer") + R"(<select name="group_list"><option>a</option></select>)" +
               input("user_pass")),
          {"webvpncontext=ctx2"}),
      xml(reply("complete"), {"webvpn=SESSION; path=/; Secure; HttpOnly", "webvpnc=meta"}),
  });
  // The password holds markup characters to show the escaping: the angle brackets and the
  // ampersand become references, while both quotes go out unchanged.
  auto r = signIn("ali", "p<&>w\"'");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "SESSION");

  const auto req = requests();
  ASSERT_EQ(req.size(), 3u);
  const std::string base = server.baseURL;
  EXPECT_EQ(req[0].path, "/");
  EXPECT_EQ(req[0].body, kHead + R"(<config-auth client="vpn" type="init" )" + kClient +
                             "<group-access>" + base + "</group-access></config-auth>");
  EXPECT_EQ(req[1].path, "/auth");
  EXPECT_EQ(req[1].body, kHead + R"(<config-auth client="vpn" type="auth-reply" )" + kClient +
                             "<auth><username>ali</username></auth></config-auth>");
  EXPECT_EQ(req[2].body, kHead + R"(<config-auth client="vpn" type="auth-reply" )" + kClient +
                             "<auth><UserName>ali</UserName><passwd>p&lt;&amp;&gt;w\"'</passwd>"
                             "<secondary_password>p&lt;&amp;&gt;w\"'</secondary_password>"
                             "<answer></answer><user_pass>ali</user_pass></auth></config-auth>");
  // The headers are the same on the init request and on both answers.
  for (const auto& q : req) {
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.header("user-agent"), "AnyConnect Windows 4.10.05085");
    EXPECT_EQ(q.header("x-transcend-version"), "1");
    EXPECT_EQ(q.header("x-aggregate-auth"), "1");
    EXPECT_EQ(q.header("content-type"), "application/x-www-form-urlencoded");
  }
  // The cookie table starts empty and keeps the latest value of each name.
  EXPECT_EQ(req[0].header("cookie"), std::nullopt);
  // Only the name and value are sent back; path and Secure from the Set-Cookie line are dropped.
  EXPECT_EQ(req[1].header("cookie"), "webvpncontext=ctx1");
  EXPECT_EQ(req[2].header("cookie"), "webvpncontext=ctx2");

  // A new sign-in starts with an empty table again.
  served = 0;
  ASSERT_TRUE(signIn());
  // The fake keeps its record across sign-ins, so after three requests index 3 is the init request
  // of the new one.
  EXPECT_EQ(requests()[3].header("cookie"), std::nullopt);
}

// Each case gives the replies, the outcome and the number of requests, which tells at what round
// the exchange stopped. One init and at most four answers make 5 the highest count.
TEST_F(CiscoSignIn, Outcomes) {
  using Replies = std::vector<test::FakeReply>;
  const std::string cookieMissing = "کوکی نشست دریافت نشد (احتمالاً ورود ناموفق)";
  const std::string wrong = "نام کاربری یا رمز عبور اشتباه است";
  struct Case {
    std::string name;
    std::function<Replies()> replies;
    // One field serves both outcomes, so a case does not say whether it expects success; the text
    // tells.
    std::string result;  // the cookie, or the error's message
    std::size_t requests;
  };
  const std::string user = input("username");
  // For the returning main form, the first answer may bring it back, but the second ends the
  // exchange: init plus two answers is 3 requests. A reply that mentions a password is not judged
  // that way, so its four rounds run out, and then the cookies are looked at: C is found after 5
  // requests.
  const Case cases[] = {
      {"init already complete", [&] { return Replies{xml(reply("complete"), {"webvpn=A"})}; }, "A", 1},
      {"error text decoded and trimmed",
       [&] { return Replies{xml(form(user)), xml(form(user) + "<error id=\"x\">\n  Login &amp; f&#x101;iled&nbsp;</error>")}; },
       "Login & fāiled", 2},
      {"error in the init reply is not looked at",
       [&] { return Replies{xml(form(user) + "<error>init</error>"), xml(reply("complete"), {"webvpn=B"})}; },
       "B", 2},
      {"main form back from the second auth-reply on",
       [&] { return Replies{xml(form(user)), xml(form(user)), xml(form(user))}; }, wrong, 3},
      {"main form back, but the reply speaks of a password",
       [&] { return Replies{xml(form(input("password")), {"webvpn=C"})}; }, "C", 5},
      {"another form id is not judged",
       [&] { return Replies{xml(form(user, "other")), xml(form(user, "other"), {"webvpn=D"})}; }, "D", 5},
      {"no cookie after four rounds",
       [&] { return Replies{xml(form(input("password")))}; }, cookieMissing, 5},
      {"empty replies", [&] { return Replies{xml("")}; }, cookieMissing, 5},
      {"an empty webvpn falls back to another webvpn cookie",
       [&] { return Replies{xml(reply("complete"), {"webvpn=", "X-WebVPN-Session=E"})}; }, "E", 1},
      {"quoted cookie value",
       [&] { return Replies{xml(reply("complete"), {"webvpn=\"F\"; Secure"})}; }, "F", 1},
      {"the exchange's context cookie is no session cookie",
       [&] { return Replies{xml(form(input("password")), {"webvpncontext=CTX"}), xml("")}; },
       cookieMissing, 5},
      {"only an unrelated cookie",
       [&] { return Replies{xml(reply("complete"), {"session=G"})}; }, cookieMissing, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record also holds the requests of earlier cases, so the count is taken as a difference.
    const std::size_t before = requests().size();
    // Without this the new script would begin at its last entry, because the counter still stands
    // where the previous case left it.
    served = 0;
    script(c.replies());
    auto r = signIn();
    EXPECT_EQ(r ? *r : r.error().message(), c.result);
    EXPECT_EQ(requests().size() - before, c.requests);
  }
}

// A reply without a form does not end the exchange. The client falls back to the path /auth with
// no fields, until the rounds run out.
TEST_F(CiscoSignIn, EmptyRepliesGetEmptyAuthElementsAtAuth) {
  script({xml("")});
  ASSERT_FALSE(signIn());
  const auto req = requests();
  ASSERT_EQ(req.size(), 5u);
  // Starts at 1 because request 0 is the init request, which has no auth element.
  for (std::size_t i = 1; i < req.size(); ++i) {
    EXPECT_EQ(req[i].path, "/auth");
    EXPECT_NE(req[i].body.find("<auth></auth></config-auth>"), std::string::npos) << req[i].body;
  }
}

TEST_F(CiscoSignIn, FormTargets) {
  const std::string absolute = fake.url("/elsewhere");
  // Request n + 1 goes to the action found in reply n. A full address is accepted here because it
  // names the same server and port.
  script({xml(form(input("username"), "main", absolute)),
          xml(form(input("username"), "step", "/step/two")),
          xml(form(input("username"), "step", "")),
          xml(reply("complete"), {"webvpn=T"})});
  ASSERT_TRUE(signIn());
  const auto req = requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(req[1].path, "/elsewhere");
  EXPECT_EQ(req[2].path, "/step/two");
  // An empty action means /auth, not the address of the page that held the form, which was
  // /step/two.
  EXPECT_EQ(req[3].path, "/auth");
}

// A relative action is resolved against the address of the page that carried the form.
TEST_F(CiscoSignIn, RelativeFormTargetsFollowThePage) {
  // "three" replaces the last segment of /step/two?x=1 and drops its query, giving /step/three.
  // "?y=2" keeps that path and sets a new query.
  script({xml(form(input("username"), "main", "/step/two?x=1")),
          xml(form(input("username"), "step", "three")),
          xml(form(input("username"), "step", "?y=2")),
          xml(reply("complete"), {"webvpn=T"})});
  ASSERT_TRUE(signIn());
  const auto req = requests();
  ASSERT_EQ(req.size(), 4u);
  // target is compared here, not path, because it includes the query.
  EXPECT_EQ(req[1].target, "/step/two?x=1");
  EXPECT_EQ(req[2].target, "/step/three");
  EXPECT_EQ(req[3].target, "/step/three?y=2");
}

// The password and the cookie go nowhere but over https to the server itself: a form whose action
// leads elsewhere ends the exchange before anything is sent there.
TEST_F(CiscoSignIn, CredentialsNeverLeaveForAnotherPlace) {
  // These two servers have no part in the exchange; they exist to show by their connection counts
  // whether anything reached them.
  test::HttpsFake plain(test::HttpsFake::PlainHttp{});
  test::HttpsFake otherPort(ca);
  const std::string port = std::to_string(fake.port());
  // The addresses differ from the server in scheme, port or host name, or add user information.
  // localhost leads to the same machine and is still refused, so the host is compared as text, not
  // by the address it resolves to.
  const std::string actions[] = {
      plain.url("/auth"),                                 // http to another port
      "http://127.0.0.1:" + port + "/auth",               // http to the server's own port
      otherPort.url("/auth"),                             // https, but another port
      "https://localhost:" + port + "/auth",              // another host name
      "//localhost:" + port + "/auth",                    // the same, without a scheme
      "https://ali:pw@127.0.0.1:" + port + "/auth",       // user information
      "ftp://127.0.0.1:" + port + "/auth",
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action);
    served = 0;
    const int before = fake.requests();
    // The second reply would complete the sign-in with a cookie, so a client that went on to the
    // server itself would succeed and fail this test.
    script({xml(form(input("username") + input("password"), "main", action)),
            xml(reply("complete"), {"webvpn=T"})});
    auto r = signIn("ali", "secret-pw");
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the text of the failed step.
    EXPECT_EQ(r.error().message().rfind("احراز هویت ناموفق: ", 0), 0u) << r.error().message();
    EXPECT_TRUE(r.error().is(ErrorKind::NotHttpsOnServer)) << r.error().message();
    // The count is read before each action because the fake goes on counting through the loop.
    EXPECT_EQ(fake.requests(), before + 1);  // the init request alone
  }
  // Connections are counted, not requests, so even a connection on which nothing was sent would
  // show.
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_EQ(otherPort.connections(), 0);
}

// Redirects are followed only on https to the server; 307 and 308 repeat the POST with its body,
// the others become a GET without it.
TEST_F(CiscoSignIn, RedirectsStayOnTheServer) {
  test::HttpsFake plain(test::HttpsFake::PlainHttp{});
  const auto redirect = [](int status, std::string to) {
    // Both values are captured by copy, because the handler runs long after redirect has returned.
    return [status, to](const test::FakeRequest&) {
      test::FakeReply r = test::FakeReply::text(status, "");
      r.headers = {{"Location", to}};
      return r;
    };
  };
  // The first request is redirected away, so the error carries the connection text and not the one
  // for a failed sign-in.
  fake.on("/", redirect(302, plain.url("/")));
  auto r = signIn();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("اتصال به سرور سیسکو ناموفق: ", 0), 0u) << r.error().message();
  EXPECT_TRUE(r.error().is(ErrorKind::NotHttpsOnServer)) << r.error().message();
  EXPECT_EQ(plain.connections(), 0);

  fake.on("/", [](const test::FakeRequest&) {
    return xml(form(input("username") + input("password"), "main", "/auth"), {"webvpncontext=C"});
  });
  fake.on("/auth", redirect(307, "/auth2"));
  fake.on("/auth2", redirect(308, "https://127.0.0.1:" + std::to_string(fake.port()) + "/auth3"));
  // "done" is relative and resolves against /auth3 to /done. After 303 the client fetches it with
  // GET and without the body, so the password stops here while the cookie still goes along.
  fake.on("/auth3", redirect(303, "done"));
  fake.on("/done", [](const test::FakeRequest&) { return xml(reply("complete"), {"webvpn=OK"}); });
  r = signIn("ali", "secret-pw");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "OK");
  std::vector<std::string> seen;
  for (const auto& q : requests()) {
    // The init requests are left out, among them the one from the failed sign-in above, so the
    // list holds just the redirect chain.
    if (q.path == "/") continue;
    // The body is searched for the password to tell whether it was repeated at this hop.
    const bool hasPassword = q.body.find("secret-pw") != std::string::npos;
    seen.push_back(q.method + " " + q.path + (hasPassword ? " +password" : "") +
                   (q.header("cookie") == "webvpncontext=C" ? " +cookie" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /auth +password +cookie",
                                            "POST /auth2 +password +cookie",
                                            "POST /auth3 +password +cookie", "GET /done +cookie"}));

  // A redirect to http in the middle of the exchange ends it there.
  fake.on("/auth", redirect(307, plain.url("/auth")));
  // The start page still serves the form, so this redirect comes as the answer to the credentials,
  // and the error has the text of a failed sign-in.
  r = signIn();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("احراز هویت ناموفق: ", 0), 0u) << r.error().message();
  EXPECT_TRUE(r.error().is(ErrorKind::NotHttpsOnServer)) << r.error().message();
  EXPECT_EQ(plain.connections(), 0);

  // A loop of redirects ends after the tenth.
  fake.on("/", redirect(302, "/loop"));
  fake.on("/loop", redirect(302, "/loop"));
  const int before = fake.requests();
  r = signIn();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::TooManyRedirects)) << r.error().message();
  // The first request and ten followed redirects make 11; the redirect in the eleventh reply is
  // not followed.
  EXPECT_EQ(fake.requests() - before, 11);
}

// The redirect offers a cookie named webvpn, which would win over webvpnc if it were kept. The
// result "meta" therefore shows that it was dropped, and also that webvpnc will do when there is
// no webvpn.
TEST_F(CiscoSignIn, CookiesOfRedirectRepliesAreNotKept) {
  fake.on("/", [](const test::FakeRequest&) {
    test::FakeReply r = test::FakeReply::text(302, "");
    r.headers = {{"Location", "/landing"}, {"Set-Cookie", "webvpn=FROM-REDIRECT"}};
    return r;
  });
  fake.on("/landing", [](const test::FakeRequest&) { return xml(reply("complete"), {"webvpnc=meta"}); });
  auto r = signIn();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "meta");
}

TEST_F(CiscoSignIn, RequestFailures) {
  // Nothing listens there.
  test::HttpsFake gone(ca);
  // The port is read while the server still runs; once it is stopped, the address is well formed
  // but nobody answers.
  const CiscoServer dead = ciscoServer("127.0.0.1:" + std::to_string(gone.port()));
  gone.stop();
  auto r = ciscoSignIn(*client, dead, "ali", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("اتصال به سرور سیسکو ناموفق: ", 0), 0u) << r.error().message();

  // The init step works here and the form leads to the dead address, so the same address now gives
  // the error text of the later step.
  script({xml(form(input("username"), "main", dead.baseURL + "/auth"))});
  r = signIn();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("احراز هویت ناموفق: ", 0), 0u) << r.error().message();

  // An IPv6 server: the exchange dials IPv4 only.
  r = ciscoSignIn(*client, ciscoServer("[::1]:" + std::to_string(fake.port())), "ali", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("اتصال به سرور سیسکو ناموفق: ", 0), 0u) << r.error().message();
}

// A cancel from another thread ends each step of a connect at once, where the step's own time
// limit would hold it for 12 or 20 seconds.
TEST_F(CiscoSignIn, CancelEndsEveryStepAtOnce) {
  using Clock = std::chrono::steady_clock;
  // Runs a step while another thread cancels its token after 200 ms, and gives true if the step
  // failed and less than 3 s went by. The other thread works on a copy of the token, so copies
  // have to share one state.
  const auto cancelled = [](const std::function<bool(const net::CancelToken&)>& step) {
    const net::CancelToken token;
    auto canceller = std::async(std::launch::async, [token] {
      std::this_thread::sleep_for(200ms);
      token.cancel();
    });
    const auto t0 = Clock::now();
    const bool failed = step(token);
    // Waits for the cancelling thread, so the time measured is at least about 200 ms even if the
    // step fails early. That is why the dial steps also look for "canceled" in the message.
    canceller.get();
    return failed && Clock::now() - t0 < 3s;
  };
  // The sign-in's requests: a server that never answers.
  fake.onAny([](const test::FakeRequest&) { return test::FakeReply::hang(); });
  EXPECT_TRUE(cancelled([&](const net::CancelToken& t) {
    auto r = ciscoSignIn(*client, server, "ali", "pw", t);
    if (!r) {
      EXPECT_EQ(r.error().message().rfind("اتصال به سرور سیسکو ناموفق: ", 0), 0u);
    }
    return !r;
  }));
  // The tunnel's connection: one that is never accepted, then a handshake never answered.
  test::UnansweredPort unanswered;
  // The connection attempt itself stays pending here, so the cancel has to interrupt the connect,
  // before TLS begins.
  EXPECT_TRUE(cancelled([&](const net::CancelToken& t) {
    auto d = dialTLS("127.0.0.1:" + std::to_string(unanswered.port()), t);
    if (!d) {
      EXPECT_NE(d.error().message().find("canceled"), std::string::npos) << d.error().message();
    }
    return !d;
  }));
  // Nothing calls accept on this socket, but the system completes the TCP connection from the
  // backlog. The dial therefore gets past connecting and waits for a handshake reply that does not
  // come.
  auto silent = net::listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(cancelled([&](const net::CancelToken& t) {
    auto d = dialTLS(net::localAddress(*silent), t);
    if (!d) {
      EXPECT_NE(d.error().message().find("canceled"), std::string::npos) << d.error().message();
    }
    return !d;
  }));
  // Already cancelled: nothing is even tried.
  const net::CancelToken done;
  done.cancel();
  const int before = fake.connections();
  // Both entry points are tried with the cancelled token, and the unchanged connection count shows
  // that neither dialled the fake.
  EXPECT_FALSE(ciscoSignIn(*client, server, "ali", "pw", done));
  EXPECT_FALSE(openCSTP("127.0.0.1:" + std::to_string(fake.port()), "127.0.0.1", "C", done));
  EXPECT_EQ(fake.connections(), before);
}

TEST_F(CiscoSignIn, RepliesAreCappedAt1MiB) {
  // A reply far larger than any sign-in form: read up to the cap, the rest is not awaited.
  const std::string huge = reply("complete") + std::string(3u << 20, ' ');
  // The reply is a complete document followed by 3 MiB of blanks. What matters stands at its start
  // and in the headers, so cutting it at the cap loses nothing, and the long reply counts as a
  // success.
  script({xml(huge, {"webvpn=BIG"})});
  auto r = signIn();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "BIG");
}

}  // namespace
}  // namespace tv::cisco
