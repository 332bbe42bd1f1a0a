#include "proxy/url.h"

#include "net/inet.h"

#include "base/ascii.h"

namespace tv::url {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the byte has to be escaped in the given part (RFC 3986 sections 2.2, 2.3, 3.2.1,
// 3.2.2, 3.3, 3.4 and 4.1, with the additions hosts need in practice).
bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  if (part == Part::Host || part == Part::Zone) {
    // Sub-delimiters of reg-name, ":" before a port, "[" "]" around an IPv6 literal, and the
    // few bytes that can only appear unescaped because hosts may not escape ASCII.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (part) {
        case Part::Path:
          return c == '?';
        case Part::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::QueryComponent:
          return true;
        case Part::Fragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (part == Part::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool hasControlByte(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Splits "scheme:rest"; the scheme is empty when the text does not start with one. nullopt for a
// text that starts with ":".
std::optional<std::pair<std::string, std::string_view>> splitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return std::pair{std::string(raw.substr(0, i)), raw.substr(i + 1)};
    }
    return std::pair{std::string(), raw};
  }
  return std::pair{std::string(), raw};
}

// Splits a URL's host at the last colon when what follows it is a valid port, and removes the
// square brackets of an IPv6 literal. Unlike tv::splitHostPort it accepts any host the parser
// accepted, colons and all ("a:b:80" is host "a:b", port "80"), and a host without a port.
std::pair<std::string_view, std::string_view> splitURLHost(std::string_view hostport) {
  std::string_view host = hostport;
  std::string_view port;
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

bool isIPv6(const std::string& text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

std::optional<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal (RFC 3986 and RFC 6874): "[v6]", "[v6%25zone]", each with an optional port.
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return std::nullopt;
    const std::string_view inside = host.substr(1, close - 1);
    const auto zone = inside.find("%25");
    std::optional<std::string> address = unescape(inside.substr(0, zone), Part::Host);
    if (!address) return std::nullopt;
    std::string zoneText;
    if (zone != std::string_view::npos) {
      auto z = unescape(inside.substr(zone), Part::Zone);
      if (!z) return std::nullopt;
      zoneText = std::move(*z);
    }
    // Only an IPv6 address may stand in square brackets.
    if (!isIPv6(*address)) return std::nullopt;
    return "[" + *address + zoneText + "]" + std::string(colonPort);
  }
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return unescape(host, Part::Host);
}

bool parseAuthority(std::string_view authority, URL& u) {
  const auto at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return false;
  u.host = std::move(*host);
  if (at == std::string_view::npos) return true;
  const std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return false;
  u.hasUser = true;
  const auto colon = userinfo.find(':');
  auto name = unescape(userinfo.substr(0, colon), Part::UserPassword);
  if (!name) return false;
  u.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto pass = unescape(userinfo.substr(colon + 1), Part::UserPassword);
    if (!pass) return false;
    u.hasPassword = true;
    u.password = std::move(*pass);
  }
  return true;
}

}  // namespace

std::optional<std::string> unescape(std::string_view s, Part part) {
  const bool hostLike = part == Part::Host || part == Part::Zone;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      const std::string_view esc = s.substr(i, 3);
      const unsigned v = hexValue(s[i + 1]) << 4 | hexValue(s[i + 2]);
      // In a host only non-ASCII bytes may be escaped, apart from "%25" before a zone.
      if (part == Part::Host && hexValue(s[i + 1]) < 8 && esc != "%25") return std::nullopt;
      // A zone may escape only what it could also hold unescaped (and a space).
      if (part == Part::Zone && esc != "%25" && v != ' ' &&
          shouldEscape(static_cast<unsigned char>(v), Part::Host)) {
        return std::nullopt;
      }
      i += 3;
      continue;
    }
    if (hostLike && c != '+' && c < 0x80 && shouldEscape(c, part)) return std::nullopt;
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(hexValue(s[i + 1]) << 4 | hexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && part == Part::QueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> queryUnescape(std::string_view text) {
  return unescape(text, Part::QueryComponent);
}

std::string URL::hostname() const { return std::string(splitURLHost(host).first); }

std::string URL::port() const { return std::string(splitURLHost(host).second); }

std::optional<URL> parse(std::string_view raw) {
  // The fragment is cut off first: it may hold anything, escapes aside.
  std::string_view fragment;
  bool hasFragment = false;
  if (const auto hash = raw.find('#'); hash != std::string_view::npos) {
    fragment = raw.substr(hash + 1);
    raw = raw.substr(0, hash);
    hasFragment = true;
  }
  if (hasControlByte(raw)) return std::nullopt;

  URL u;
  auto scheme = splitScheme(raw);
  if (!scheme) return std::nullopt;
  u.scheme = asciiLower(scheme->first);
  std::string_view rest = scheme->second;

  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A rootless path: the rest is opaque.
      u.opaque = std::string(rest);
      rest = {};
    } else {
      // A relative reference may not hold a colon in its first segment (it would read as a
      // scheme).
      const auto colon = rest.find(':');
      const auto slash = rest.find('/');
      if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        return std::nullopt;
      }
    }
  }

  if (u.opaque.empty() && rest.substr(0, 2) == "//" &&
      (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!parseAuthority(authority, u)) return std::nullopt;
  }

  auto path = unescape(rest, Part::Path);
  if (!path) return std::nullopt;
  u.path = std::move(*path);

  if (hasFragment) {
    auto f = unescape(fragment, Part::Fragment);
    if (!f) return std::nullopt;
    u.fragment = std::move(*f);
  }
  return u;
}

std::string Values::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return {};
}

bool Values::has(std::string_view key) const {
  for (const auto& p : pairs_) {
    if (p.first == key) return true;
  }
  return false;
}

Values parseQuery(std::string_view query) {
  Values values;
  while (!query.empty()) {
    std::string_view pair = query;
    if (const auto amp = query.find('&'); amp != std::string_view::npos) {
      pair = query.substr(0, amp);
      query = query.substr(amp + 1);
    } else {
      query = {};
    }
    if (pair.empty()) continue;
    std::string_view key = pair;
    std::string_view value;
    if (const auto eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    if (key.find(';') != std::string_view::npos) continue;
    auto k = queryUnescape(key);
    if (!k) continue;
    auto v = queryUnescape(value);
    if (!v) continue;
    values.add(std::move(*k), std::move(*v));
  }
  return values;
}

}  // namespace tv::url
