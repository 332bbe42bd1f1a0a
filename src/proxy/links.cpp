/*
 * Turns one line of text into a display name and the JSON outbound for the proxy core, or into
 * nothing. parseLink picks a parser by prefix; the parser decodes the link, maps or refuses values
 * the core would not take, and fills the outbound. The VMess, VLESS and Trojan paths share
 * buildTLS and buildTransport, whose results are attached only when the link asks for them.
 * Unparsable numbers fall back to defaults, whereas a port out of range rejects the link. No state
 * is kept between calls, so lines can be parsed in any order.
 */
#include "proxy/links.h"

#include <charconv>
#include <cmath>
#include <tuple>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/hostport.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "proxy/url.h"

namespace tv {
namespace {

constexpr std::string_view vmessPrefix = "vmess://";
constexpr std::string_view vlessPrefix = "vless://";
constexpr std::string_view trojanPrefix = "trojan://";
constexpr std::string_view ssPrefix = "ss://";

// substr clips at the end of s, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// Invalid UTF-8 replaced byte by byte with U+FFFD, so that a name with a broken character does
// not cost the whole link.
std::string toValidUtf8(std::string_view s) {
  std::string out;
  // Only a starting size: each broken byte becomes three bytes, so the result can outgrow it.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t len = decodeRune(s, i).second; len != 0) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The proxy core refuses a whole document over one value it cannot take. What it can take in
// another spelling is mapped here; a link holding what it cannot carry at all is rejected, so it
// is skipped like any unusable line instead of failing every time it is chosen.

bool portFits(std::int64_t port) { return port >= 0 && port <= 65535; }

// The uTLS fingerprints the core knows. Any other, or another spelling, gets the one REALITY
// defaults to: a browser's handshake is what keeps the connection inconspicuous.
std::string coreFingerprint(std::string_view fp) {
  static constexpr std::string_view known[] = {
      "chrome", "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle", "chrome_pq",
      "chrome_pq_psk", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random",
      "randomized"};
  // Case is forgiven, so "Firefox" is passed on as "firefox"; an unknown name such as "foo"
  // becomes "chrome" instead of costing the link.
  const std::string lower = asciiLower(fp);
  for (const auto k : known) {
    if (lower == k) return lower;
  }
  return "chrome";
}

// The core speaks one VLESS flow, vision; the udp443 variant of other clients is vision too,
// only without its block on QUIC. The legacy XTLS flows are gone from servers and core alike.
std::optional<std::string> coreFlow(std::string_view flow) {
  // The comparison is exact, and an empty flow gives nullopt as well, so the caller has to test
  // for an absent flow first or it would reject every link without one.
  if (flow == "xtls-rprx-vision" || flow == "xtls-rprx-vision-udp443") return "xtls-rprx-vision";
  return std::nullopt;
}

// A Shadowsocks 2022 password: keys of the method's length in standard, padded base64, joined
// by colons (one only for the ChaCha method), as the core decodes them.
bool coreKeys2022(std::string_view method, std::string_view password) {
  // Only the AES-128 method has 16-byte keys. The 32 covers the other two names, which coreCipher
  // has checked before calling.
  const std::size_t length = method == "2022-blake3-aes-128-gcm" ? 16 : 32;
  const bool single = method == "2022-blake3-chacha20-poly1305";
  for (int n = 1;; ++n) {
    const auto colon = password.find(':');
    const std::string_view key = password.substr(0, colon);
    const auto bytes = base64Decode(key);
    // Encoding the bytes again and comparing refuses any spelling that the decoder tolerates but
    // that is not the standard padded form. An empty key has length 0 and fails too, so a leading,
    // trailing or doubled colon rejects the password.
    if (!bytes || bytes->size() != length || base64Encode(*bytes) != key) return false;
    if (colon == std::string_view::npos) return true;
    // Reached only when a colon follows the first key, which means a second key is present;
    // "K1:K2" can pass for the AES methods but not for ChaCha.
    if (single && n == 1) return false;
    password.remove_prefix(colon + 1);
  }
}

// The Shadowsocks methods the core implements.
bool coreCipher(std::string_view method, std::string_view password) {
  // A "2022-" name is decided here completely and never reaches the list below. Method names must
  // be in exact lower case, and for the older methods the password plays no part in the result.
  if (method.substr(0, 5) == "2022-") {
    return (method == "2022-blake3-aes-128-gcm" || method == "2022-blake3-aes-256-gcm" ||
            method == "2022-blake3-chacha20-poly1305") &&
           coreKeys2022(method, password);
  }
  static constexpr std::string_view known[] = {
      "none", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
      "xchacha20-ietf-poly1305", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr",
      "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "rc4-md5", "chacha20-ietf", "xchacha20"};
  for (const auto k : known) {
    if (method == k) return true;
  }
  return false;
}

Json tlsFromQuery(const url::Values& q, std::string_view security) {
  const std::string sni = q.get("sni");
  // A blank "sni" falls back to "peer", another parameter that carries the server name. If that is
  // empty as well, buildTLS leaves the name out.
  const std::string serverName = isBlank(sni) ? q.get("peer") : sni;
  Json tls = buildTLS(serverName, q.get("allowInsecure") == "1", q.get("alpn"));
  const std::string fp = q.get("fp");
  // A plain TLS link without "fp" gets no "utls" member at all; any other value goes through
  // coreFingerprint first.
  if (!fp.empty()) tls["utls"] = Json{{"enabled", true}, {"fingerprint", coreFingerprint(fp)}};
  if (security == "reality") {
    Json reality{{"enabled", true}};
    if (const std::string pbk = q.get("pbk"); !pbk.empty()) reality["public_key"] = pbk;
    if (const std::string sid = q.get("sid"); !sid.empty()) reality["short_id"] = sid;
    tls["reality"] = std::move(reality);
    // REALITY works on top of a uTLS handshake, so it needs this member even when the link names
    // no fingerprint. When "fp" is given, the member was already set above.
    if (fp.empty()) tls["utls"] = Json{{"enabled", true}, {"fingerprint", "chrome"}};
  }
  return tls;
}

}  // namespace

// The sign is taken off by hand because from_chars accepts no "+", and the digits are read as
// unsigned so that the magnitude of INT64_MIN fits. A second sign, as in "+-5", then fails and
// gives def.
std::int64_t atoiDefault(std::string_view text, std::int64_t def) {
  std::string_view s = trimSpace(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return def;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // The number must fill the whole text: "443x" gives def, not 443.
  if (ec != std::errc() || end != s.data() + s.size()) return def;
  constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > maxPositive + 1) return def;
    // The magnitude of INT64_MIN is one above INT64_MAX, so it cannot be cast and then negated
    // without overflow; it gets its own result.
    return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maxPositive) return def;
  return static_cast<std::int64_t>(magnitude);
}

// "example.com" with def 8388 gives that text and 8388. The port is not range-checked, so
// "h:70000" comes back as 70000 and the caller must apply portFits.
std::pair<std::string, std::int64_t> hostAndPort(std::string_view text, std::int64_t def) {
  const auto hp = splitHostPort(text);
  if (!hp) return {std::string(text), def};
  return {hp->first, atoiDefault(hp->second, def)};
}

// Lets link members be numbers or strings alike: 443, 443.0 and "443" all become the text "443",
// which atoiDefault can then read.
std::string toStr(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d)) {
      char buf[512];  // the largest double written out in full has 309 digits
      // Fixed notation keeps exponents out, so 1e3 becomes "1000"; with "1e+03" atoiDefault would
      // fall back to its default.
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      if (ec == std::errc()) return std::string(buf, end);
    }
  }
  std::string text = jsonText(value);
  const auto first = text.find_first_not_of('"');
  // The text was empty or nothing but quotes, so there is no first character to cut from.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

// Trimming only decides which text is used. A text that is not blank keeps its outer spaces, so "
// ws" stays " ws".
std::string orDefault(std::string_view text, std::string_view def) {
  return std::string(isBlank(text) ? def : text);
}

// Optional members appear only when they have a value. The protocol list is split at commas, with
// entries trimmed and empty ones dropped: "h2, http/1.1" gives two entries, while "," gives none
// and so no "alpn" member.
Json buildTLS(std::string_view serverName, bool insecure, std::string_view alpn) {
  Json tls{{"enabled", true}};
  if (!serverName.empty()) tls["server_name"] = std::string(serverName);
  if (insecure) tls["insecure"] = true;
  Json list = Json::array();
  while (true) {
    const auto comma = alpn.find(',');
    const std::string_view entry = trimSpace(alpn.substr(0, comma));
    if (!entry.empty()) list.push_back(std::string(entry));
    // Tested after the entry is stored, so the last or only entry, which has no comma behind it,
    // is kept.
    if (comma == std::string_view::npos) break;
    alpn.remove_prefix(comma + 1);
  }
  if (!list.empty()) tls["alpn"] = std::move(list);
  return tls;
}

// The host has a different place in each type: a "Host" header for ws, a one-element array for
// http, a plain string for httpupgrade, and none for grpc, which uses serviceName alone. "h2" and
// "http" both become the type "http". Names are matched exactly, and empty inputs are left out.
std::optional<Json> buildTransport(std::string_view network, std::string_view path,
                                   std::string_view host, std::string_view serviceName) {
  if (network == "ws") {
    Json t{{"type", "ws"}};
    if (!path.empty()) t["path"] = std::string(path);
    if (!host.empty()) t["headers"] = Json{{"Host", std::string(host)}};
    return t;
  }
  if (network == "h2" || network == "http") {
    Json t{{"type", "http"}};
    if (!host.empty()) t["host"] = Json::array({std::string(host)});
    if (!path.empty()) t["path"] = std::string(path);
    return t;
  }
  if (network == "grpc") {
    Json t{{"type", "grpc"}};
    if (!serviceName.empty()) t["service_name"] = std::string(serviceName);
    return t;
  }
  if (network == "httpupgrade") {
    Json t{{"type", "httpupgrade"}};
    if (!host.empty()) t["host"] = std::string(host);
    if (!path.empty()) t["path"] = std::string(path);
    return t;
  }
  return std::nullopt;
}

std::optional<Parsed> parseVmess(std::string_view link) {
  if (startsWith(link, vmessPrefix)) link.remove_prefix(vmessPrefix.size());
  auto decoded = base64Decode(link);
  if (!decoded) return std::nullopt;
  auto doc = parseJson(toValidUtf8(*decoded));
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& obj = *doc;
  // Gives every member as trimmed text, whatever its JSON type. A missing member reads as "", so
  // the defaults below treat absent and empty alike.
  const auto memberText = [&](const char* key) -> std::string {
    const auto it = obj.find(key);
    if (it == obj.end()) return {};
    return std::string(trimSpace(toStr(*it)));
  };

  const std::string add = memberText("add");
  const std::string host = memberText("host");
  const std::string path = memberText("path");
  const std::int64_t port = atoiDefault(memberText("port"), 443);
  // A missing or non-numeric port has already become 443, so what is refused here is a real number
  // out of range, such as 70000 or -1.
  if (!portFits(port)) return std::nullopt;
  Json out{
      {"type", "vmess"},
      {"server", add},
      {"server_port", port},
      {"uuid", memberText("id")},
      {"security", orDefault(memberText("scy"), "auto")},
      {"alter_id", atoiDefault(memberText("aid"), 0)},
  };
  if (memberText("tls") == "tls") {
    const std::string sni = memberText("sni");
    // Without an SNI the host member serves as the server name. Certificate checking stays on,
    // because nothing in the link is consulted for it.
    out["tls"] = buildTLS(sni.empty() ? host : sni, false, memberText("alpn"));
  }
  // The gRPC service name travels in "path".
  if (auto t = buildTransport(orDefault(memberText("net"), "tcp"), path, host, path)) {
    out["transport"] = std::move(*t);
  }
  std::string name = memberText("ps");
  if (name.empty()) name = add;
  return Parsed{std::move(name), std::move(out)};
}

// The same URL form serves both kinds: the user part becomes "uuid" for VLESS and "password" for
// Trojan, and the query supplies flow, TLS and transport. A port that is absent or not a number
// becomes 443.
std::optional<Parsed> parseStandard(std::string_view link, std::string_view kind) {
  auto u = url::parse(link);
  if (!u) return std::nullopt;
  const url::Values q = url::parseQuery(u->rawQuery);

  const std::string host = u->hostname();
  const std::string portText = u->port();
  const std::int64_t port = portText.empty() ? 443 : atoiDefault(portText, 443);
  if (!portFits(port)) return std::nullopt;
  const std::string user = u->hasUser ? u->username : std::string();

  Json out{{"type", std::string(kind)}, {"server", host}, {"server_port", port}};
  out[kind == "vless" ? "uuid" : "password"] = user;
  // Trojan has no flow; some subscriptions copy the VLESS parameters onto it anyway.
  if (const std::string flow = q.get("flow"); !flow.empty() && kind == "vless") {
    auto mapped = coreFlow(flow);
    // A flow the core cannot speak rejects the link; leaving the flow out would describe a
    // different connection from the one the server expects.
    if (!mapped) return std::nullopt;
    out["flow"] = std::move(*mapped);
  }

  std::string security = q.get("security");
  if (isBlank(security)) security = "none";
  // "xtls" is written as ordinary TLS, since tlsFromQuery adds its extra member only for
  // "reality". Any other value leaves the outbound without "tls".
  if (security == "tls" || security == "reality" || security == "xtls") {
    out["tls"] = tlsFromQuery(q, security);
  }
  if (auto t = buildTransport(orDefault(q.get("type"), "tcp"), q.get("path"), q.get("host"),
                              q.get("serviceName"))) {
    out["transport"] = std::move(*t);
  }
  std::string name = u->fragment.empty() ? host : u->fragment;
  return Parsed{std::move(name), std::move(out)};
}

std::optional<Parsed> parseSS(std::string_view link) {
  if (startsWith(link, ssPrefix)) link.remove_prefix(ssPrefix.size());
  std::string nameCandidate;
  // The name is cut off first because it is free text: an "@" in it would otherwise be taken for
  // the end of the credentials. A name that cannot be unescaped counts as empty, and the host is
  // used instead.
  if (const auto hash = link.find('#'); hash != std::string_view::npos) {
    nameCandidate = url::queryUnescape(link.substr(hash + 1)).value_or("");
    link = link.substr(0, hash);
  }

  std::string credentials;
  std::string host;
  std::int64_t port = 0;
  // Base64 text contains no "@", so its presence alone tells the two forms apart.
  if (const auto at = link.find('@'); at == std::string_view::npos) {
    // Whole-base64 form: base64 of "method:password@host:port".
    auto decoded = base64Decode(link);
    if (!decoded) return std::nullopt;
    const std::string_view text = *decoded;
    const auto innerAt = text.find('@');
    credentials = std::string(text.substr(0, innerAt));
    if (innerAt != std::string_view::npos) {
      std::tie(host, port) = hostAndPort(text.substr(innerAt + 1), 8388);
    }
  } else {
    // User-info form: base64 (or plain) "method:password", "@", the address, plugin parameters.
    const std::string_view userinfo = link.substr(0, at);
    auto decoded = base64Decode(userinfo);
    // When the user part does not decode, it is taken as it stands, as "method:password".
    credentials = decoded ? std::move(*decoded) : std::string(userinfo);
    std::string_view address = link.substr(at + 1);
    // "h:9000?plugin=x" is cut to "h:9000"; with the query left on, the port text would not be an
    // integer and 8388 would be used.
    address = address.substr(0, address.find('?'));
    std::tie(host, port) = hostAndPort(address, 8388);
  }

  // Only the first colon separates. "2022-blake3-aes-128-gcm:K1:K2" must keep "K1:K2" as its
  // password, because those keys are themselves joined by a colon.
  const auto colon = credentials.find(':');
  const std::string method = credentials.substr(0, colon);
  const std::string password =
      colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
  if (!coreCipher(method, password) || !portFits(port)) return std::nullopt;

  Json out{{"type", "shadowsocks"},
           {"server", host},
           {"server_port", port},
           {"method", method},
           {"password", password}};
  std::string name = isBlank(nameCandidate) ? host : nameCandidate;
  return Parsed{std::move(name), std::move(out)};
}

std::optional<Parsed> parseLink(std::string_view line) {
  const std::string_view link = trimSpace(line);
  if (startsWith(link, vmessPrefix)) return parseVmess(link);
  if (startsWith(link, vlessPrefix)) return parseStandard(link, "vless");
  if (startsWith(link, trojanPrefix)) return parseStandard(link, "trojan");
  if (startsWith(link, ssPrefix)) return parseSS(link);
  return std::nullopt;
}

}  // namespace tv
