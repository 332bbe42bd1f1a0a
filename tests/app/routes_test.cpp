#include "app/routes.h"
#include "app/connect_flow.h"

#include "base/embedded.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "logging/log.h"
#include "persist/session.h"
#include "support/local_server.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Member order matters. The folder exists before the environment variable that points to it, and
// both are there before AppState. Destruction runs in reverse, so the server is gone before the
// AppState its router was given.
struct RoutesFixture : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv config{test::kConfigHomeVar, dir.path()};
  AppState app{dir.file("Tarvelin")};
  std::unique_ptr<test::LocalServer> srv;
  std::string host;

  void SetUp() override {
    startEngine(app, newEngine());
    // The router learns the port from the listener's address, so it is made after the listener.
    auto l = net::listenTCP("127.0.0.1", 0);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with srv still
    // null.
    ASSERT_TRUE(l);
    const std::string addr = net::localAddress(*l);
    const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
    // The probe listener has to give up the port first, because the server below is started on
    // that same number.
    l->close();
    srv = std::make_unique<test::LocalServer>(makeRouter(app, addr), net::HttpServerOptions{}, port);
    host = addr;
  }

  // Returns status, head and body as received, so tests can compare exact bytes. Extra headers
  // such as Sec-Fetch-Site are handed over as name and value pairs.
  test::RawReply call(const std::string& method, const std::string& path, const std::string& body = "",
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return test::pageRequest(srv->port(), method, path, body, headers);
  }
  // A body that isn't JSON becomes null, so the comparison in the test fails instead of the parse
  // ending it.
  Json json(const test::RawReply& r) { return parseJson(r.body).value_or(Json()); }
};

TEST_F(RoutesFixture, StatusOnAFreshWorkFolder) {
  const auto r = call("GET", "/api/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  // Compared as text, which also fixes the key order, the closing line feed and the absence of an
  // "account" key while nobody is signed in.
  EXPECT_EQ(r.body,
            "{\"autoConnect\":false,\"bypass\":true,\"connected\":false,\"launchOnBoot\":false,"
            "\"loggedIn\":false,\"restoring\":false,\"server\":\"\",\"serverId\":\"\","
            "\"version\":\"1.0.0\"}\n");
  EXPECT_TRUE(app.uiAlive.load());
}

TEST_F(RoutesFixture, StatusShowsTheAccountWithoutServerSecrets) {
  auto acc = std::make_shared<Account>();
  acc->Username = "ali";
  acc->Password = "secret-pass";
  acc->Raw = {{"plan", "gold"}};
  Server s;
  s.ID = "cisco-0";
  s.Name = "<b>";
  s.Protocol = "cisco";
  s.OcPass = "oc-secret";
  acc->Servers.push_back(s);
  {
    // The account is filled in before it is published, and the pointer is swapped under stateMu
    // because requests are answered while the test holds the same AppState.
    std::lock_guard lock(app.stateMu);
    app.currentAccount = acc;
  }
  auto body = call("POST", "/api/status").body;
  // Both planted values, "secret-pass" and "oc-secret", contain "secret", so one search covers
  // Password and OcPass.
  EXPECT_EQ(body.find("secret"), std::string::npos) << body;
  EXPECT_NE(body.find("\"name\":\"\\u003cb\\u003e\""), std::string::npos) << body;
  const Json j = parseJson(body).value();
  EXPECT_EQ(j["loggedIn"], true);
  // Whole objects are compared, so an additional server field in the reply fails here too.
  EXPECT_EQ(j["account"], Json::parse(R"({"username":"ali","raw":{"plan":"gold"},
      "servers":[{"id":"cisco-0","name":"<b>","protocol":"cisco"}]})"));
  // An account without servers or profile answers null for both.
  acc = std::make_shared<Account>();
  acc->Username = "x";
  {
    std::lock_guard lock(app.stateMu);
    app.currentAccount = acc;
  }
  EXPECT_EQ(json(call("GET", "/api/status"))["account"],
            Json::parse(R"({"username":"x","raw":null,"servers":null})"));
}

TEST_F(RoutesFixture, ForeignHostsAndOriginsAreRejected) {
  const std::string port = host.substr(host.rfind(':') + 1);
  struct Case {
    std::string hostHeader;
    std::string origin;     // "" : none
    std::string fetchSite;  // Sec-Fetch-Site; "" : none
    int status;
  } cases[] = {
      {host, "", "", 200},
      {"localhost:" + port, "", "", 200},
      {host, "http://" + host, "", 200},
      {host, "http://localhost:" + port, "", 200},
      {host, "http://" + host, "same-origin", 200},
      {host, "", "none", 200},  // typed into the address bar
      {"evil.example:" + port, "", "", 403},  // DNS rebinding
      {"127.0.0.1", "", "", 403},
      {"127.0.0.1:1" + port, "", "", 403},
      {"", "", "", 403},
      {host, "http://evil.example", "", 403},
      {host, "null", "", 403},
      {host, "https://" + host, "", 403},
      // A form or a fetch from another site, and from another port of this host.
      {host, "", "cross-site", 403},
      {host, "", "same-site", 403},
  };
  for (const auto& c : cases) {
    std::string req = "POST /api/pref HTTP/1.1\r\n";
    // An empty field leaves its header line out altogether, so the row with an empty hostHeader
    // tests a request without Host.
    if (!c.hostHeader.empty()) req += "Host: " + c.hostHeader + "\r\n";
    if (!c.origin.empty()) req += "Origin: " + c.origin + "\r\n";
    if (!c.fetchSite.empty()) req += "Sec-Fetch-Site: " + c.fetchSite + "\r\n";
    const std::string body = R"({"key":"bypass","on":false})";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto r = test::rawRequest(srv->port(), req);
    EXPECT_EQ(r.status, c.status) << c.hostHeader << " " << c.origin << " " << c.fetchSite;
    if (c.status == 403) {
      EXPECT_EQ(json(r), Json({{"error", "دسترسی غیرمجاز"}}));
    }
  }
  // Only the allowed requests changed the preference; the rejected ones never reached it.
  EXPECT_FALSE(app.prefs.getBypass());
  // Bypass is switched back on so the next request has something to change: an empty POST to
  // /api/bypass would turn it off if it got through.
  app.prefs.setBypass(true);
  const auto r = test::rawRequest(srv->port(),
      "POST /api/bypass HTTP/1.1\r\nHost: evil:" + port + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(app.prefs.getBypass());
}

TEST_F(RoutesFixture, StaticFilesAndNotFound) {
  struct Case {
    std::string path;
    int status;
    std::string type;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/style.css", 200, "text/css; charset=utf-8"},
      {"/favicon.svg", 200, "image/svg+xml"},
      {"/Vazirmatn-Variable.woff2", 200, "font/woff2"},
      {"/flags/ir.svg", 200, "image/svg+xml"},
      {"/flags/gb-eng.svg", 200, "image/svg+xml"},
      {"/flags/zz.svg", 404, ""},
      {"/nothing.js", 404, ""},
      {"/api/nothing", 404, ""},
      {"/../CMakeLists.txt", 404, ""},
      {"/flags/", 404, ""},
  };
  for (const auto& c : cases) {
    const auto r = call("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // Rows expecting 404 have no type, and for them only the status is compared.
    if (!c.type.empty()) {
      EXPECT_NE(r.head.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << c.path;
    }
  }
  EXPECT_EQ(call("GET", "/").body, *webFiles.find("index.html"));
  // The font arrives whole: it is binary and holds zero bytes.
  EXPECT_EQ(call("GET", "/Vazirmatn-Variable.woff2").body.size(), webFiles.find("Vazirmatn-Variable.woff2")->size());
}

TEST_F(RoutesFixture, StaticFilesCarryTheSecurityHeaders) {
  for (const char* path : {"/", "/app.js", "/flags/de.svg"}) {
    const auto r = call("GET", path);
    // The searched text stops after style-src, so more directives may follow, but these three must
    // come first and in this order.
    EXPECT_NE(r.head.find("Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self';"),
              std::string::npos) << path << r.head;
    EXPECT_EQ(r.head.find("unsafe-inline"), std::string::npos) << path;
    EXPECT_NE(r.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << path;
    EXPECT_NE(r.head.find("Referrer-Policy: no-referrer\r\n"), std::string::npos) << path;
  }
}

TEST_F(RoutesFixture, PreferenceRoutes) {
  // Must be in place before the launchOnBoot requests below, whose effect is read back through
  // registered().
  test::LaunchOnBootSandbox boot(dir.path());
  // GET only reads.
  EXPECT_EQ(json(call("GET", "/api/bypass")), Json::parse(R"({"bypass":true})"));
  EXPECT_EQ(json(call("GET", "/api/pref")),
            Json::parse(R"({"bypass":true,"autoConnect":false,"launchOnBoot":false})"));
  // Answering with defaults must not write them: the preferences file appears only after a change.
  EXPECT_FALSE(fileExists(app.prefs.path()));
  // POST /api/bypass without a body turns bypass off.
  EXPECT_EQ(json(call("POST", "/api/bypass")), Json::parse(R"({"bypass":false})"));
  EXPECT_EQ(json(call("POST", "/api/bypass", R"({"on":true})")), Json::parse(R"({"bypass":true})"));
  // The reply holds all three switches, so this also shows that setting one leaves the others
  // alone.
  EXPECT_EQ(json(call("POST", "/api/pref", R"({"key":"autoConnect","on":true})")),
            Json::parse(R"({"bypass":true,"autoConnect":true,"launchOnBoot":false})"));
  EXPECT_EQ(json(call("POST", "/api/pref", R"({"key":"launchOnBoot","on":true})"))["launchOnBoot"], true);
  EXPECT_TRUE(boot.registered());
  EXPECT_EQ(json(call("POST", "/api/pref", R"({"key":"launchOnBoot","on":false})"))["launchOnBoot"], false);
  EXPECT_FALSE(boot.registered());
  // Unknown keys and malformed bodies change nothing.
  app.prefs.setLastServer("wg-1");
  // lastServer is a stored preference, but this route must not accept it as a key.
  call("POST", "/api/pref", R"({"key":"lastServer","on":true})");
  // The closing brace is missing, so this is not valid JSON. Bypass must stay true, as the file
  // content below confirms.
  call("POST", "/api/pref", R"({"key":"bypass","on":"yes")");
  EXPECT_EQ(app.prefs.getLastServer(), "wg-1");
  // Byte for byte, so the order of the keys in the file is fixed as well. launchOnBoot is false
  // because it was turned on and off again above.
  EXPECT_EQ(*readFile(app.prefs.path()),
            R"({"bypass":true,"autoConnect":true,"launchOnBoot":false,"lastServer":"wg-1"})");
}

// No account is set here. Connect and ping therefore answer 401, while logout and disconnect still
// succeed with nothing to end. A login body without a password and one that isn't JSON get the
// same 400.
TEST_F(RoutesFixture, SignedOutAnswersAndSimpleRoutes) {
  struct Case {
    std::string method, path, body;
    int status;
    Json want;
  } cases[] = {
      {"POST", "/api/connect", R"({"id":"v2ray-0"})", 401, {{"error", "ابتدا وارد شوید"}}},
      {"POST", "/api/ping", "", 401, {{"error", "ابتدا وارد شوید"}}},
      {"POST", "/api/login", R"({"username":"a"})", 400, {{"error", "نام کاربری و رمز عبور لازم است"}}},
      {"POST", "/api/login", "not json", 400, {{"error", "نام کاربری و رمز عبور لازم است"}}},
      {"POST", "/api/disconnect", "", 200, {{"connected", false}}},
      {"GET", "/api/exitip", "", 200, {{"ip", ""}, {"city", ""}, {"country", ""}, {"cc", ""}}},
      {"POST", "/api/logout", "", 200, {{"ok", true}}},
      {"POST", "/api/window/show", "", 200, {{"ok", true}}},
      {"POST", "/api/window/quit", "", 200, {{"ok", true}}},
      {"GET", "/api/window/quit", "", 405, {{"error", "این درخواست فقط با POST پذیرفته می‌شود"}}},
      {"POST", "/api/window/minimize", "", 200, {{"ok", true}}},
      {"POST", "/api/window/min", "", 200, {{"ok", true}}},
      {"POST", "/api/window/drag", "", 200, {{"ok", true}}},
  };
  for (const auto& c : cases) {
    const auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(json(r), c.want) << c.path;
  }
}

TEST_F(RoutesFixture, RoutesThatChangeSomethingTakeOnlyPost) {
  const std::string routes[] = {
      "/api/login",       "/api/logout",          "/api/connect",     "/api/disconnect",
      "/api/ping",        "/api/update/apply",    "/api/window/quit", "/api/window/show",
      "/api/window/min",  "/api/window/minimize", "/api/window/drag",
  };
  for (const auto& path : routes) {
    // Nobody is signed in, yet /api/connect and /api/ping must answer 405 here and not 401, so the
    // method is checked before the account.
    for (const char* method : {"GET", "PUT", "DELETE", "OPTIONS"}) {
      const auto r = call(method, path);
      EXPECT_EQ(r.status, 405) << method << " " << path;
      EXPECT_NE(r.head.find("Allow: POST\r\n"), std::string::npos) << method << " " << path;
      EXPECT_EQ(json(r), Json({{"error", "این درخواست فقط با POST پذیرفته می‌شود"}})) << path;
    }
  }
  // What the page and the single-instance probe read with GET still answers.
  for (const char* path :
       {"/api/status", "/api/stats", "/api/logs", "/api/exitip", "/api/diag", "/api/bypass",
        "/api/pref", "/api/update/check", "/api/update/progress"}) {
    const auto r = call("GET", path);
    // Only the method matters here: another status passes as long as the body is a JSON object.
    EXPECT_NE(r.status, 405) << path;
    EXPECT_TRUE(json(r).is_object()) << path;
  }
}

TEST_F(RoutesFixture, AnotherSiteCannotSignTheUserOut) {
  auto acc = std::make_shared<Account>();
  acc->Username = "ali";
  {
    std::lock_guard lock(app.stateMu);
    app.currentAccount = acc;
  }
  saveSession("ali", "secret-pass");
  const std::string session = dir.file("Tarvelin/session.dat");
  // Without this check the last line of the test could pass merely because no session file was
  // ever written.
  ASSERT_TRUE(fileExists(session));
  const std::vector<std::pair<std::string, std::string>> image = {
      {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}};
  const std::vector<std::pair<std::string, std::string>> form = {
      {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Origin", "null"}};
  EXPECT_EQ(call("GET", "/api/logout").status, 405);  // a link or an image in an old browser
  // The same GET gives 405 without the fetch headers and 403 with them, so the site check comes
  // before the method check.
  EXPECT_EQ(call("GET", "/api/logout", "", image).status, 403);
  EXPECT_EQ(call("POST", "/api/logout", "", form).status, 403);
  EXPECT_EQ(call("POST", "/api/logout", "", {{"Sec-Fetch-Site", "same-site"}}).status, 403);
  // A refused request must leave both halves of the sign-in: the account in memory and the session
  // file on disk.
  EXPECT_EQ(json(call("GET", "/api/status"))["loggedIn"], true);
  EXPECT_TRUE(fileExists(session));
  // The page itself still can.
  EXPECT_EQ(call("POST", "/api/logout", "", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
  EXPECT_EQ(json(call("GET", "/api/status"))["loggedIn"], false);
  EXPECT_FALSE(fileExists(session));
}

TEST_F(RoutesFixture, LogsAndDiagnostics) {
  logf("route test line %q", "x");
  const Json logs = json(call("GET", "/api/logs"));
  ASSERT_TRUE(logs["lines"].is_array());
  // Skips the eight characters ahead of the two spaces and compares the rest. %q is what puts the
  // quotes around x.
  EXPECT_EQ(logs["lines"].back().get<std::string>().substr(8), "  route test line \"x\"");
  const std::string text = json(call("POST", "/api/diag"))["text"];
  // rfind with position 0 can match only at the start, so the text must begin with the version
  // line.
  EXPECT_EQ(text.rfind("Tarvelin 1.0.0 (build 67)", 0), 0u);
  EXPECT_NE(text.find("route test line"), std::string::npos);
  // The fresh work folder holds no box.log, and the section must say so rather than disappear.
  EXPECT_NE(text.find("=== box.log (tail) ===\n(none)\n"), std::string::npos);
}

}  // namespace
}  // namespace tv
