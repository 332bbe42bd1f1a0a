/*
 * Turns the service API's answers into Server lists. Each fetch function does the network part for
 * one source and hands the text to a parser that needs no client: linkServers for share links,
 * wireguardServers and ciscoServers for JSON peers. The proxy source takes two requests, as its
 * first answer only names the URL of the list. A failure at any step gives an empty list, and
 * failed requests also leave a log line. Nothing is shared between calls.
 */
#include "account/catalogue.h"

#include "account/tarvelin_client.h"
#include "base/base64.h"
#include "base/format.h"
#include "base/trim.h"
#include "logging/log.h"

namespace tv {
namespace {

// The body of a 2xx answer to GET base + path, or nullopt.
std::optional<std::string> getAnswer(const TarvelinClient& client, std::string_view path,
                                     const std::string& token) {
  ApiReply r = client.doRequest("GET", client.baseURL(), path, token, std::nullopt, Millis(0));
  if (r.err || r.status < 200 || r.status > 299) {
    // The source then gives no servers; the log says why, for support.
    logf("هشدار: پاسخ %s دریافت نشد: %s", path,
         r.err ? r.err->message() : sprintf("HTTP %d", r.status));
    return std::nullopt;
  }
  // The move is needed because a member of a local is otherwise copied on return.
  return std::move(r.body);
}

// The entries of the "peers" array of an answer; anything else gives none.
Json peersOf(std::string_view answer) {
  const auto doc = parseJson(answer);
  if (!doc || !doc->is_object()) return Json::array();
  const auto it = doc->find("peers");
  // Both branches yield a Json by value, so the result does not depend on doc, which ends with
  // this function.
  return it != doc->end() && it->is_array() ? *it : Json::array();
}

}  // namespace

bool looksPrintable(std::string_view text) { return text.find("://") != std::string_view::npos; }

std::string subscriptionText(std::string_view body) {
  auto decoded = base64Decode(trimSpace(body));
  // Decoding alone proves little: the plain text "abcd" is valid base64 but holds no "://" once
  // decoded, so the body is kept as it came.
  if (decoded && looksPrintable(*decoded)) return std::move(*decoded);
  return std::string(body);
}

std::vector<Server> linkServers(std::string_view listText, const LinkParser& parse) {
  std::vector<Server> out;
  while (!listText.empty()) {
    const auto nl = listText.find('\n');
    const std::string_view line = trimSpace(listText.substr(0, nl));
    // The last line has no newline, so nl is npos and the view must be emptied here; npos + 1
    // wraps to 0 and would read the same line forever.
    listText = nl == std::string_view::npos ? std::string_view() : listText.substr(nl + 1);
    if (line.empty()) continue;
    auto link = parse(line);
    if (!link) continue;
    Server s;
    // The number is the count accepted so far: if the second of three lines is rejected, the third
    // becomes v2ray-1.
    s.ID = "v2ray-" + std::to_string(out.size());
    s.Name = std::move(link->Name);
    // Must come before Outbound is moved away below, because type points into it. A type that is
    // not a string is kept as its JSON text.
    const auto type = link->Outbound.find("type");
    if (type != link->Outbound.end())
      s.Protocol = type->is_string() ? type->get<std::string>() : type->dump();
    s.Outbound = std::move(link->Outbound);
    // A parser supplied by the caller may return an Outbound that is not an object, which has no
    // key to erase.
    if (s.Outbound.is_object()) s.Outbound.erase("tag");
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::string> fetchURL(const TarvelinClient& client, const std::string& url) {
  net::HttpRequestSpec r;
  r.url = url;
  r.headers = {{"User-Agent", "Tarvelin-Windows/1.0"}};
  auto reply = client.http().send(r);
  if (!reply) return reply.error();
  return std::move(reply->body);
}

std::vector<Server> fetchV2Ray(const TarvelinClient& client, const std::string& token,
                               const LinkParser& parse) {
  const auto answer = getAnswer(client, "/subscriber/v2ray", token);
  if (!answer) return {};
  const auto doc = parseJson(*answer);
  if (!doc || !doc->is_object()) return {};
  const auto peer = doc->find("peer");
  if (peer == doc->end()) return {};
  const std::string subURL = stringMember(*peer, "sub_url");
  if (subURL.empty()) return {};
  const auto body = fetchURL(client, subURL);
  if (!body) {
    // Without the address, which may carry the subscriber's secret.
    const std::string& why = body.error().message();
    // Keeps what follows the first quote, colon and space, three characters in all: Get "x": EOF
    // is logged as EOF.
    const auto afterURL = why.find("\": ");
    logf("هشدار: فهرست اشتراک دریافت نشد: %s",
         afterURL == std::string::npos ? why : why.substr(afterURL + 3));
    return {};
  }
  return linkServers(subscriptionText(*body), parse);
}

std::vector<Server> wireguardServers(std::string_view answer) {
  std::vector<Server> out;
  const Json peers = peersOf(answer);
  for (std::size_t p = 0; p < peers.size(); ++p) {
    std::string config = stringMember(peers[p], "config");
    // Trimming serves only this test; the stored text keeps its white space.
    if (trimSpace(config).empty()) continue;
    Server s;
    // Uses the position p, not out.size(): if peer 0 has no config, the first server is wg-1.
    s.ID = "wg-" + std::to_string(p);
    s.Name = stringMember(peers[p], "server_name");
    if (s.Name.empty()) s.Name = "WireGuard";
    s.Protocol = "wireguard";
    s.WgConf = std::move(config);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Server> ciscoServers(std::string_view answer) {
  std::vector<Server> out;
  const Json peers = peersOf(answer);
  for (std::size_t p = 0; p < peers.size(); ++p) {
    std::string host = stringMember(peers[p], "server");
    if (trimSpace(host).empty()) continue;
    Server s;
    s.ID = "cisco-" + std::to_string(p);
    s.Name = stringMember(peers[p], "server_name");
    if (s.Name.empty()) s.Name = "Cisco";
    s.Protocol = "cisco";
    s.OcHost = std::move(host);
    // Only the host is required, so a peer with empty credentials stays in the list.
    s.OcUser = stringMember(peers[p], "username");
    s.OcPass = stringMember(peers[p], "password");
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Server> fetchWireguard(const TarvelinClient& client, const std::string& token) {
  const auto answer = getAnswer(client, "/subscriber/wg", token);
  return answer ? wireguardServers(*answer) : std::vector<Server>{};
}

std::vector<Server> fetchCisco(const TarvelinClient& client, const std::string& token) {
  const auto answer = getAnswer(client, "/subscriber/cisco", token);
  return answer ? ciscoServers(*answer) : std::vector<Server>{};
}

}  // namespace tv
