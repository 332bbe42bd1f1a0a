/*
 * Checks the URL parser from whole addresses down to single escaped pieces. parse splits the text
 * and decodes the user information, host, path and fragment, while the query is handed on as
 * rawQuery for parseQuery to split and decode. unescape is tested directly as well, because what
 * it accepts depends on the part of the URL the text came from.
 */
#include "proxy/url.h"

#include <gtest/gtest.h>

namespace tv::url {
namespace {

// Fields after ok have defaults, so a rejected address needs only two values and an accepted one
// may leave off empty parts at the end.
struct ParseCase {
  std::string raw;
  bool ok;
  // Decoded and without the brackets of an IPv6 literal; a zone keeps a single "%", as in
  // "fe80::1%eth0".
  std::string hostname = {};
  // Kept as text, so "0080" is not shortened. A colon with nothing after it gives the same empty
  // port as no colon.
  std::string port = {};
  std::string user = {};      // "-" when there is no user information
  std::string password = {};  // "-" when there is none
  std::string path = {};
  std::string query = {};
  std::string fragment = {};
};

TEST(URLParse, Table) {
  // The user information ends at the last "@" of the authority, so "a@b@h:2" has user "a@b". The
  // fragment is split off at the first "#" and only then the query at the first "?", which is why
  // "#a?b=1" has no query. Brackets accept IPv6 only, and the address in them may not be escaped.
  const ParseCase cases[] = {
      {"vless://id@host.example:443/p?a=1#f", true, "host.example", "443", "id", "-", "/p", "a=1",
       "f"},
      {"VLESS://id@host.example", true, "host.example", "", "id", "-", "", "", ""},
      {"vless://host.example", true, "host.example", "", "-", "-"},
      {"vless://@host.example", true, "host.example", "", "", "-"},
      {"vless://u:p%3Aw@h:1", true, "h", "1", "u", "p:w"},
      {"vless://u:@h", true, "h", "", "u", ""},
      {"vless://%E2%9C%93%20x@h", true, "h", "", "✓ x", "-"},
      {"vless://a+b@h", true, "h", "", "a+b", "-"},  // "+" is a plus outside queries
      {"vless://a@b@h:2", true, "h", "2", "a@b", "-"},
      // Hosts and ports.
      {"x://[2001:db8::1]:8443", true, "2001:db8::1", "8443", "-", "-"},
      {"x://[::1]", true, "::1", "", "-", "-"},
      {"x://[::1]:", true, "::1", "", "-", "-"},
      {"x://[fe80::1%25eth0]:80", true, "fe80::1%eth0", "80", "-", "-"},
      {"x://[::ffff:192.0.2.1]:80", true, "::ffff:192.0.2.1", "80", "-", "-"},
      {"x://h:", true, "h", "", "-", "-"},
      {"x://h:0080", true, "h", "0080", "-", "-"},
      {"x://%C3%A9.example", true, "é.example", "", "-", "-"},
      {"x://h%25x", true, "h%x", "", "-", "-"},
      {"x://sub_domain-1.example!$&'()*+,;=", true, "sub_domain-1.example!$&'()*+,;=", "", "-",
       "-"},
      {"x://", true, "", "", "-", "-"},
      {"x:///just/path", true, "", "", "-", "-", "/just/path"},
      // Query and fragment.
      {"x://h?a=1?b=2#f#g", true, "h", "", "-", "-", "", "a=1?b=2", "f#g"},
      {"x://h#a?b=1", true, "h", "", "-", "-", "", "", "a?b=1"},
      {"x://h/%41%2fb", true, "h", "", "-", "-", "/A/b"},
      {"x://h#%E2%9C%93+%21", true, "h", "", "-", "-", "", "", "✓+!"},
      {"x://h?#", true, "h", "", "-", "-"},
      {"x://h/a b", true, "h", "", "-", "-", "/a b"},  // a space in the path is let through
      // Not URLs.
      {"x://h:12a", false},
      {"x://h:-1", false},
      {"x://h:8 0", false},
      {"x://h x", false},
      {"x://h\tx", false},
      {"x://h/\x7f", false},
      {"x://h\n", false},
      {"x://h/%", false},
      {"x://h/%4", false},
      {"x://h/%gg", false},
      {"x://h#%", false},
      {"x://%zz@h", false},
      {"x://u:%zz@h", false},
      {"x://a b@h", false},
      {"x://a/b@h", true, "a", "", "-", "-", "/b@h"},  // the authority ends at the first "/"
      {"x://a\"b@h", false},
      {"x://é@h", false},
      {"x://%41", false},
      {"x://h{x}", false},
      {"x://h|x", false},
      {"x://h\\x", false},
      {"x://[::1", false},
      {"x://[::1]x", false},
      {"x://[::1]:x", false},
      {"x://[192.0.2.1]", false},
      {"x://[host.example]:80", false},
      {"x://[fe80::1%25%0A]", false},
      {"x://[%3A%3A1]", false},
      {"://h", false},
  };
  for (const auto& c : cases) {
    // Adds the address to every failure message in this round, since the checks below print only
    // the part that differs.
    SCOPED_TRACE(c.raw);
    const auto u = parse(c.raw);
    // Ends the whole table at the first wrong verdict, so later rows go unchecked until it is
    // right.
    ASSERT_EQ(u.has_value(), c.ok);
    if (!u) continue;
    EXPECT_EQ(u->hostname(), c.hostname);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->hasUser ? u->username : "-", c.user);
    EXPECT_EQ(u->hasPassword ? u->password : "-", c.password);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->rawQuery, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(URLParse, SchemeIsLowerCased) {
  const auto u = parse("VLeSS://id@h");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "vless");
  // Without "//" there is no authority: the rest goes to opaque unsplit, and its "@" does not mark
  // a user.
  const auto o = parse("mailto:user@h.example");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->opaque, "user@h.example");
  EXPECT_FALSE(o->hasUser);
}

TEST(URLQuery, Table) {
  // Each piece between "&" stands alone: a bad escape or a raw semicolon in the key drops that
  // pair and keeps the others, and empty pieces are skipped. A semicolon in the value is kept.
  // Only the first "=" splits, so "a=x=y" has the value "x=y".
  struct Case {
    std::string query;
    // A list of pairs, not a map, so that repeated keys and their order are compared too.
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a=x=y", {{"a", "x=y"}}},
      {"p=a+b%20c%2B", {{"p", "a b c+"}}},
      {"k%20ey=v", {{"k ey", "v"}}},
      {"a=%zz&b=2", {{"b", "2"}}},
      {"a=%&b=2", {{"b", "2"}}},
      {"a=%2&b=2", {{"b", "2"}}},
      {"%zz=1&b=2", {{"b", "2"}}},
      {"a;b=1&c=2", {{"c", "2"}}},
      {";=1&c=2", {{"c", "2"}}},
      {"a%3Bb=1", {{"a;b", "1"}}},  // an escaped semicolon is a plain character
      {"path=/a;b", {{"path", "/a;b"}}},
      {"a=%D8%B3%D9%84%D8%A7%D9%85", {{"a", "سلام"}}},
      {"a=?#/", {{"a", "?#/"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseQuery(c.query).pairs(), c.want) << c.query;
  }
}

TEST(URLQuery, GetTakesTheFirstValueAndMissingIsEmpty) {
  // get returns an empty string for "b=", for "c" and for a missing key alike; only has tells them
  // apart.
  const Values v = parseQuery("a=1&a=2&b=&c");
  EXPECT_EQ(v.get("a"), "1");
  EXPECT_EQ(v.get("b"), "");
  EXPECT_TRUE(v.has("b"));
  EXPECT_TRUE(v.has("c"));
  EXPECT_EQ(v.get("missing"), "");
  EXPECT_FALSE(v.has("missing"));
}

// "+" becomes a space in query components alone. A host refuses "%41", an escaped plain letter,
// but takes "%25" and escaped bytes outside ASCII. A zone takes an escaped space but not an
// escaped slash.
TEST(URLUnescape, ByPart) {
  struct Case {
    std::string in;
    Part part;
    // nullopt means the text was refused, which is different from decoding to an empty string.
    std::optional<std::string> want;
  } cases[] = {
      {"a+b", Part::QueryComponent, "a b"},
      {"a+b", Part::Fragment, "a+b"},
      {"a+b", Part::UserPassword, "a+b"},
      {"a+b", Part::Path, "a+b"},
      {"%2B%2b", Part::QueryComponent, "++"},
      {"%e2%9c%93", Part::Fragment, "✓"},
      {"%", Part::Fragment, std::nullopt},
      {"%a", Part::Path, std::nullopt},
      {"%ag", Part::UserPassword, std::nullopt},
      {"%41", Part::Host, std::nullopt},
      {"%C3%A9", Part::Host, "é"},
      {"%25", Part::Host, "%"},
      {"a b", Part::Host, std::nullopt},
      {"a b", Part::Path, "a b"},
      {"é", Part::Host, "é"},
      {"%20", Part::Zone, " "},
      {"%2F", Part::Zone, std::nullopt},
      {"eth0", Part::Zone, "eth0"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.in, c.part), c.want) << c.in;
}

}  // namespace
}  // namespace tv::url
