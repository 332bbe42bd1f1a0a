#include "cisco/auth.h"

#include <map>

#include "base/format.h"
#include "base/hostport.h"
#include "base/trim.h"
#include "cisco/auth_reply.h"
#include "cisco/html_refs.h"
#include "logging/log.h"
#include "net/http_text.h"

namespace tv::cisco {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxReply = 1 << 20;
constexpr const char* kXmlHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><config-auth client="vpn" type=")";
constexpr const char* kClientId =
    R"(" aggregate-auth-version="2"><version who="vpn">4.10.05085</version><device-id>win</device-id>)";

// One request body: the XML declaration and the root element on one line, the inner elements after
// the client's own.
std::string requestBody(std::string_view type, std::string_view inner) {
  std::string body = kXmlHead;
  body.append(type).append(kClientId).append(inner).append("</config-auth>");
  return body;
}

using CookieTable = std::map<std::string, std::string>;

// Every cookie set by the reply, by name; attributes are of no interest here.
void recordCookies(const net::HttpReply& reply, CookieTable& cookies) {
  for (const std::string& header : reply.headerValues("set-cookie")) {
    const std::string_view pair = std::string_view(header).substr(0, header.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(net::trimOWS(pair.substr(0, eq)));
    std::string_view value = net::trimOWS(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (!name.empty()) cookies[name] = std::string(value);
  }
}

Result<std::string> post(const net::HttpClient& client, const std::string& url,
                         const std::string& body, CookieTable& cookies) {
  net::HttpRequestSpec r;
  r.method = "POST";
  r.url = url;
  r.body = body;
  r.maxBodyBytes = kMaxReply;
  r.partialBodyOnError = true;  // a read failure leaves what was read
  r.headers = {{"User-Agent", "AnyConnect Windows 4.10.05085"},
               {"X-Transcend-Version", "1"},
               {"X-Aggregate-Auth", "1"},
               {"Content-Type", "application/x-www-form-urlencoded"}};
  if (!cookies.empty()) {
    std::string line;
    for (const auto& [name, value] : cookies) {
      if (!line.empty()) line += "; ";
      line += name + "=" + value;
    }
    r.headers.emplace_back("Cookie", std::move(line));
  }
  auto reply = client.send(r);
  if (!reply) return reply.error();
  recordCookies(*reply, cookies);
  return std::move(reply->body);
}

std::string fieldValue(const std::string& name, const std::string& user,
                       const std::string& password) {
  const std::string lower = asciiLower(name);
  if (lower.find("user") != std::string::npos) return user;
  if (lower.find("pass") != std::string::npos || lower.find("secondary") != std::string::npos)
    return password;
  return {};
}

// "webvpn", else another cookie whose name speaks of webvpn. Never the exchange's context cookie:
// the server sets that one from its first reply on, signed in or not, and refuses it for the
// tunnel, so a failed sign-in would otherwise end in the tunnel's refusal instead of its own.
std::string sessionCookie(const CookieTable& cookies) {
  if (auto it = cookies.find("webvpn"); it != cookies.end() && !it->second.empty())
    return it->second;
  for (const auto& [name, value] : cookies) {
    const std::string lower = asciiLower(name);
    if (lower.find("webvpn") != std::string::npos && lower != "webvpncontext" && !value.empty())
      return value;
  }
  return {};
}

}  // namespace

CiscoServer ciscoServer(std::string_view host) {
  CiscoServer s;
  if (splitHostPort(host)) {
    s.address = host;
  } else if (host.find(':') != std::string_view::npos) {
    s.address = "[" + std::string(host) + "]:443";
  } else {
    s.address = std::string(host) + ":443";
  }
  const auto hp = splitHostPort(s.address);
  s.hostName = hp ? hp->first : std::string(host);
  s.baseURL = "https://" + s.address;
  return s;
}

net::HttpClientOptions ciscoHttpOptions() {
  net::HttpClientOptions o;
  o.ipv4Only = true;
  o.connectTimeout = 12s;
  o.timeout = 20s;
  o.maxRedirects = 10;
  return o;
}

Result<std::string> ciscoSignIn(const net::HttpClient& client, const CiscoServer& server,
                                const std::string& user, const std::string& password) {
  CookieTable cookies;
  const std::string groupAccess = "<group-access>" + xmlEscape(server.baseURL) + "</group-access>";
  auto reply = post(client, server.baseURL + "/", requestBody("init", groupAccess), cookies);
  if (!reply) return errorf("اتصال به سرور سیسکو ناموفق: %w", reply.error());
  for (int round = 0; round < 4; ++round) {
    if (replyType(*reply) == "complete") break;
    std::string target = formAction(*reply);
    if (target.empty()) target = "/auth";
    if (target.front() == '/') target = server.baseURL + target;
    std::string fields = "<auth>";
    for (const std::string& name : fieldNames(*reply)) {
      fields.append("<").append(name).append(">");
      fields.append(xmlEscape(fieldValue(name, user, password)));
      fields.append("</").append(name).append(">");
    }
    fields += "</auth>";
    reply = post(client, target, requestBody("auth-reply", fields), cookies);
    if (!reply) return errorf("احراز هویت ناموفق: %w", reply.error());
    if (replyType(*reply) == "complete") break;
    const std::string error(trimSpace(htmlUnescape(errorText(*reply))));
    if (!error.empty()) return Error(error);
    if (formId(*reply) == "main" && round >= 1 && reply->find("password") == std::string::npos)
      return Error("نام کاربری یا رمز عبور اشتباه است");
  }
  std::string cookie = sessionCookie(cookies);
  if (cookie.empty()) return Error("کوکی نشست دریافت نشد (احتمالاً ورود ناموفق)");
  return cookie;
}

Result<std::shared_ptr<cstpSession>> cstpConnect(const std::string& host, const std::string& user,
                                                 const std::string& password) {
  const CiscoServer server = ciscoServer(host);
  std::string cookie;
  {
    const net::HttpClient client(ciscoHttpOptions());
    auto signedIn = ciscoSignIn(client, server, user, password);
    if (!signedIn) return signedIn.error();
    cookie = std::move(*signedIn);
  }  // the exchange's connections close here; the tunnel makes its own
  logf("احراز هویت Cisco موفق؛ برقراری تونل…");
  return openCSTP(server.address, server.hostName, cookie);
}

}  // namespace tv::cisco
