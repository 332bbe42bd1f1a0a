#pragma once
// URL parsing with the generic syntax of RFC 3986 and the query-string rules the share links rely
// on. Strict where the RFC is (ports are digits, hosts escape only non-ASCII bytes, only IPv6
// stands in square brackets, user information holds only its allowed characters, no control
// bytes), lenient where links in circulation need it (anything in paths and fragments but broken
// escapes, the first "?" and "#" split the parts, "+" is a space only in query components).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::url {

// Which part of a URL a text belongs to; it decides what a percent escape may stand for and
// which bytes may appear unescaped.
enum class Part { Path, Host, Zone, UserPassword, QueryComponent, Fragment };

// Percent-decodes text of the given part. nullopt for a malformed escape, for an escaped ASCII
// byte in a host (only "%25" may be), or for a byte a host may not hold. Only in a query
// component is "+" read as a space.
std::optional<std::string> unescape(std::string_view text, Part part);

// A query component: percent escapes and "+" as a space.
std::optional<std::string> queryUnescape(std::string_view text);

struct URL {
  std::string scheme;    // lower case
  std::string opaque;    // the rest of a rootless URL such as "mailto:x@y"
  bool hasUser = false;  // an "@" separated user information from the host
  std::string username;  // decoded
  bool hasPassword = false;
  std::string password;  // decoded
  std::string host;      // decoded; "name", "name:port", "[v6]" or "[v6]:port"
  std::string path;      // decoded
  std::string rawQuery;  // the text after the first "?", undecoded
  std::string fragment;  // decoded text after the first "#"

  // The host without port and without the square brackets of an IPv6 literal.
  std::string hostname() const;
  // The digits after the host's last colon; empty when there is none.
  std::string port() const;
};

// nullopt when the text is not a valid URL.
std::optional<URL> parse(std::string_view raw);

// The decoded pairs of a query string, in their order.
class Values {
 public:
  // The first value of the key; empty when the key is missing.
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  void add(std::string key, std::string value) {
    pairs_.emplace_back(std::move(key), std::move(value));
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Splits at "&" into key=value pairs (a pair without "=" has an empty value) and decodes both
// halves as query components. Empty pairs, pairs whose key holds ";" and pairs that do not
// decode are left out; the others are kept.
Values parseQuery(std::string_view query);

}  // namespace tv::url
