/*
 * Answers the program's API requests from the fields of one FakeService, and starts and queries
 * the program through AppHome. All five servers get the same handlers, which read those fields at
 * each request, so a change shows in the next answer. They run on connection threads without a
 * lock, and only loginDelayMs is atomic, so the other fields must not change while a request may
 * be running.
 */
#include "support/fake_service.h"

#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "support/built.h"
#include "support/netns.h"

#include <gtest/gtest.h>

namespace tv::test {

FakeService::FakeService(const TestCA& ca) {
  for (int i = 0; i < 5; ++i) {
    FakeOptions o;
    o.port = 9441 + i;
    api.push_back(std::make_unique<HttpsFake>(ca, o));
    auto& f = *api.back();
    // The handlers keep this. As api is the last member it is destroyed first, so the connection
    // threads have ended before the strings read here go away.
    f.on("/api/auth/login", [this](const FakeRequest& r) {
      // A body that is not JSON counts as an empty object and so as empty credentials.
      auto body = parseJson(r.body).value_or(Json::object());
      FakeReply reply = body.value("username", "") == user && body.value("password", "") == pass
                            ? FakeReply::json(200, R"({"token":")" + token + R"("})")
                            : FakeReply::json(401, R"({"error":"bad credentials"})");
      reply.delay = std::chrono::milliseconds(loginDelayMs.load());
      return reply;
    });
    f.on("/api/subscriber/me", [this](const FakeRequest& r) {
      if (r.header("authorization") != "Bearer " + token) return FakeReply::json(401, "{}");
      return FakeReply::json(200, me);
    });
    f.on("/api/subscriber/v2ray", [this](const FakeRequest& r) {
      if (r.header("authorization") != "Bearer " + token) return FakeReply::json(401, "{}");
      // The URL names port 9441 whichever server answers, so the subscription is fetched from
      // api[0].
      return FakeReply::json(200, R"({"peer":{"sub_url":"https://127.0.0.1:9441/sub/ali"}})");
    });
    f.on("/sub/ali", [this](const FakeRequest&) {
      std::string list;
      // Links "a" and "b" give "a\r\nb\r\n", encoded as one base64 text.
      for (const auto& l : links) list += l + "\r\n";
      return FakeReply::text(200, base64Encode(list));
    });
    f.on("/api/subscriber/wg", [this](const FakeRequest&) {
      // wgPeers is pasted in unparsed, so it must be valid JSON: "[]" gives {"peers":[]}.
      return FakeReply::json(200, R"({"peers":)" + wgPeers + "}");
    });
    f.on("/api/subscriber/cisco", [this](const FakeRequest&) {
      return FakeReply::json(200, R"({"peers":)" + ciscoPeers + "}");
    });
  }
}

int FakeService::logins() const {
  int n = 0;
  // Refused logins count too.
  for (const auto& f : api) n += f->requests("/api/auth/login");
  return n;
}

std::string wgConfigText(int port) {
  return "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
         "Address = 10.7.0.2/32\nDNS = 1.1.1.1\n\n[Peer]\n"
         "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
         "AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:" +
         std::to_string(port) + "\n";
}

const TestCA& processCA() {
  // Never deleted, so the returned reference holds until the process ends.
  static auto* ca = new TestCA;
  static const bool trusted = [] {
    const TempDir scratch;
    return trustCAInPrivateMounts(ca->certPem(), scratch.path());
  }();
  // The setup runs once, but its result is checked on each call, so every test that calls this
  // reports the failure.
  EXPECT_TRUE(trusted) << "needs root";
  return *ca;
}

std::vector<std::string> AppHome::env() const {
  return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"),
          "XDG_STATE_HOME=" + home.file("state")};
}

std::unique_ptr<Child> AppHome::start(const std::vector<std::string>& args) const {
  const std::string exe = program.empty() ? devBin() : program;
  auto c = std::make_unique<Child>(exe, args, env());
  // A missed start is recorded without stopping the test, and the child is still returned.
  EXPECT_TRUE(c->waitForLine("Tarvelin is running", std::chrono::seconds(10))) << c->output();
  return c;
}

Json AppHome::call(const std::string& method, const std::string& path, const std::string& body,
                   int* status) const {
  auto r = caller ? rawRequestAs(*caller, 8765, pageRequestText(8765, method, path, body))
                  : pageRequest(8765, method, path, body);
  if (status) *status = r.status;
  return parseJson(r.body).value_or(Json());
}

Json AppHome::waitStatus(const std::function<bool(const Json&)>& ok,
                         std::chrono::milliseconds limit) const {
  // Asked once before the clock matters, so even a zero limit yields an answer. After a timeout
  // the result does not satisfy ok, so callers must check it.
  Json st = call("GET", "/api/status");
  for (auto until = std::chrono::steady_clock::now() + limit;
       !ok(st) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    st = call("GET", "/api/status");
  }
  return st;
}

std::string AppHome::logText() const {
  std::string all;
  const Json logs = call("GET", "/api/logs");
  for (const auto& l : logs["lines"]) all += l.get<std::string>() + "\n";
  return all.empty() ? logs.dump() : all;
}

}  // namespace tv::test
