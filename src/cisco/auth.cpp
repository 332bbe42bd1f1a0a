#include "cisco/auth.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "base/hostport.h"
#include "base/trim.h"
#include "base/user_errors.h"
#include "cisco/auth_reply.h"
#include "cisco/html_refs.h"
#include "logging/log.h"
#include "net/http_text.h"
#include "proxy/url.h"

namespace tv::cisco {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxReply = 1 << 20;
constexpr int kMaxRedirects = 10;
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

// A reply and the address it came from, against which the references in it are resolved.
struct Page {
  std::string body;
  std::string url;
};

// The URL a reference from `page` leads to, when it is https to the server itself: every request
// of the exchange carries the password or the session cookie, so none may leave in clear or go
// to another host. nullopt for anything else.
std::optional<std::string> onServer(const CiscoServer& server, const std::string& page,
                                    std::string_view ref) {
  std::string target;
  if (ref.rfind("//", 0) == 0) {
    target = "https:" + std::string(ref);
  } else if (!ref.empty() && ref.front() == '/') {
    target = server.baseURL + std::string(ref);
  } else if (ref.find(':') != std::string_view::npos &&
             ref.find(':') < std::min(ref.find('/'), ref.find('?'))) {
    target = ref;  // has a scheme of its own
  } else {
    // Relative to the page's folder; a query alone replaces the page's query.
    const auto base = url::parse(page);
    if (!base) return std::nullopt;
    const std::string pagePath = page.substr(0, page.find_first_of("?#"));
    target = !ref.empty() && ref.front() == '?' ? pagePath + std::string(ref)
                                                : pagePath.substr(0, pagePath.rfind('/') + 1) +
                                                      std::string(ref);
  }
  const auto u = url::parse(target);
  if (!u || u->scheme != "https" || u->hasUser) return std::nullopt;
  const auto serverHostPort = splitHostPort(server.address);
  const std::string port = u->port().empty() ? "443" : u->port();
  if (!serverHostPort || asciiLower(u->hostname()) != asciiLower(serverHostPort->first) ||
      port != serverHostPort->second)
    return std::nullopt;
  return target;
}

Error notOnServer(std::string_view ref) {
  return userError(ErrorKind::NotHttpsOnServer, ref);
}

Result<Page> post(const net::HttpClient& client, const CiscoServer& server, std::string url,
                  const std::string& body, CookieTable& cookies,
                  const std::optional<net::CancelToken>& cancel) {
  net::HttpRequestSpec r;
  r.cancel = cancel;
  r.method = "POST";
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
  // Redirects are followed here rather than by the client, so that each hop is checked before the
  // cookie (and, for 307 and 308, the password) goes there. As browsers do, 301, 302 and 303 turn
  // into a GET without the body.
  for (int hop = 0;; ++hop) {
    r.url = url;
    auto reply = client.send(r);
    if (!reply) return reply.error();
    const int st = reply->status;
    const auto location = reply->header("location");
    const bool redirect = location && (st == 301 || st == 302 || st == 303 || st == 307 || st == 308);
    if (!redirect) {
      recordCookies(*reply, cookies);
      return Page{std::move(reply->body), std::move(url)};
    }
    if (hop == kMaxRedirects) return userError(ErrorKind::TooManyRedirects);
    auto next = onServer(server, url, *location);
    if (!next) return notOnServer(*location);
    url = std::move(*next);
    if (st != 307 && st != 308) {
      r.method = "GET";
      r.body.clear();
    }
  }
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
  o.maxRedirects = 0;  // followed by the exchange itself, each hop checked
  return o;
}

Result<std::string> ciscoSignIn(const net::HttpClient& client, const CiscoServer& server,
                                const std::string& user, const std::string& password,
                                const std::optional<net::CancelToken>& cancel) {
  CookieTable cookies;
  const std::string groupAccess = "<group-access>" + xmlEscape(server.baseURL) + "</group-access>";
  auto page =
      post(client, server, server.baseURL + "/", requestBody("init", groupAccess), cookies, cancel);
  if (!page) return userError(ErrorKind::CiscoUnreachable, page.error());
  for (int round = 0; round < 4; ++round) {
    if (replyType(page->body) == "complete") break;
    std::string action = formAction(page->body);
    if (action.empty()) action = "/auth";
    const auto target = onServer(server, page->url, action);
    if (!target) return userError(ErrorKind::CiscoSignInFailed, notOnServer(action));
    std::string fields = "<auth>";
    for (const std::string& name : fieldNames(page->body)) {
      fields.append("<").append(name).append(">");
      fields.append(xmlEscape(fieldValue(name, user, password)));
      fields.append("</").append(name).append(">");
    }
    fields += "</auth>";
    page = post(client, server, *target, requestBody("auth-reply", fields), cookies, cancel);
    if (!page) return userError(ErrorKind::CiscoSignInFailed, page.error());
    const std::string& body = page->body;
    if (replyType(body) == "complete") break;
    const std::string error(trimSpace(htmlUnescape(errorText(body))));
    if (!error.empty()) return userError(ErrorKind::CiscoServerSaid, error);
    if (formId(body) == "main" && round >= 1 && body.find("password") == std::string::npos)
      return userError(ErrorKind::SignInRejected);
  }
  std::string cookie = sessionCookie(cookies);
  if (cookie.empty()) return userError(ErrorKind::NoSessionCookie);
  return cookie;
}

Result<std::shared_ptr<cstpSession>> cstpConnect(const std::string& host, const std::string& user,
                                                 const std::string& password,
                                                 const std::optional<net::CancelToken>& cancel) {
  const CiscoServer server = ciscoServer(host);
  std::string cookie;
  {
    const net::HttpClient client(ciscoHttpOptions());
    auto signedIn = ciscoSignIn(client, server, user, password, cancel);
    if (!signedIn) return signedIn.error();
    cookie = std::move(*signedIn);
  }  // the exchange's connections close here; the tunnel makes its own
  logf("احراز هویت Cisco موفق؛ برقراری تونل…");
  return openCSTP(server.address, server.hostName, cookie, cancel);
}

}  // namespace tv::cisco
