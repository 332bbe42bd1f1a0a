// The reply scanners of the sign-in, XML escaping and HTML character references.
#include <gtest/gtest.h>

#include <chrono>

#include "cisco/auth_reply.h"
#include "cisco/html_refs.h"

namespace tv::cisco {
namespace {

using Names = std::vector<std::string>;

TEST(AuthReply, AsOcservAnswers) {
  const std::string init = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request">
<version who="sg">0.1(1)</version>
<auth id="main">
<message>Please enter your username.</message>
<form method="post" action="/auth">
<input type="text" name="username" label="Username:" />
</form></auth>
</config-auth>)";
  EXPECT_EQ(replyType(init), "auth-request");
  EXPECT_EQ(formAction(init), "/auth");
  EXPECT_EQ(formId(init), "main");
  EXPECT_EQ(fieldNames(init), Names{"username"});
  EXPECT_EQ(errorText(init), "");
}

TEST(AuthReply, SingleValueScanners) {
  struct Case {
    std::string reply, type, action, id;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"not xml at all", "", "", ""},
      // The last occurrence within the tag counts.
      {R"(<config-auth type="a" type="b">)", "b", "", ""},
      // An empty value does not count; the one before it does.
      {R"(<config-auth type="a" type="">)", "a", "", ""},
      // Outside the tag it does not count; the next tag that has one does.
      {R"(<config-auth client="vpn"> type="x" <config-auth type="complete">)", "complete", "", ""},
      // Tag names match by their beginning; attributes anywhere in the text of the tag.
      {R"(<config-authx subtype="s"><formy xaction="/x"><authid id="7">)", "s", "/x", "7"},
      // A value may run past a ">".
      {R"(<form action="/a>b">)", "", "/a>b", ""},
      // No closing quote anywhere: no value.
      {R"(<form action="/open)", "", "", ""},
      // Case matters.
      {R"(<CONFIG-AUTH TYPE="x"><Form action="/y"><AUTH ID="z">)", "", "", ""},
      // <auth matches the start of a longer tag too, before the real one.
      {R"(<auth-x id="first"><auth id="main">)", "", "", "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(replyType(c.reply), c.type);
    EXPECT_EQ(formAction(c.reply), c.action);
    EXPECT_EQ(formId(c.reply), c.id);
  }
}

TEST(AuthReply, FieldNames) {
  const std::pair<std::string, Names> cases[] = {
      {"", {}},
      {R"(<input type="text" name="username"/><input type="password" name="password"/>)",
       {"username", "password"}},
      // A tag without a name is skipped; a selection list is not a field.
      {R"(<input type="hidden"/><select name="group_list"><option>a</option></select><input name="x">)",
       {"x"}},
      {R"(<input name="a" name="b">)", {"b"}},
      {R"(<input name="" ><input name="c">)", {"c"}},
      // Two inputs before one ">": the whole stretch is one tag for the first, whose last name
      // wins; the scan goes on after that value.
      {R"(<input name="a" <input name="b"> <input name="c">)", {"b", "c"}},
  };
  for (const auto& [reply, names] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(fieldNames(reply), names);
  }
}

TEST(AuthReply, ErrorText) {
  const std::pair<std::string, std::string> cases[] = {
      {"<error>Bad</error>", "Bad"},
      {R"(<error id="x" param1="">  Login &amp; failed  </error>)", "  Login &amp; failed  "},
      {"<error></error><error>second</error>", "second"},
      {"<error>a<b>c</b></error><error>plain</error>", "plain"},
      {"<errors>prefix counts</errors></error>", ""},
      {"<errors>prefix counts</error>", "prefix counts"},
      {"<error>no end", ""},
      {"<error no end", ""},
      {"<message>fine</message>", ""},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(errorText(reply), text);
  }
}

TEST(AuthReply, XmlEscape) {
  EXPECT_EQ(xmlEscape(R"(a&b<c>d"e'f)"), R"(a&amp;b&lt;c&gt;d"e'f)");
  EXPECT_EQ(xmlEscape("&lt;"), "&amp;lt;");
  EXPECT_EQ(xmlEscape(""), "");
}

TEST(HtmlRefs, Decoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"Caf&eacute; &Eacute;", "Café É"},
      {"&NotNestedGreaterGreater; &fjlig; &zwnj;", "\u2aa2\u0338 fj \u200c"},
      // Legacy names need no semicolon; the longest one that fits is taken.
      {"&amp &copy2026 &notit;", "& ©2026 ¬it;"},
      {"&ampx;", "&x;"},
      {"&unknown; & &; &#; &#x; &", "&unknown; & &; &#; &#x; &"},
      {"&#1588;&#x644;&#X627;&#1605", "شلام"},
      {"&#0; &#xD800; &#x110000; &#99999999999;", "\ufffd \ufffd \ufffd \ufffd"},
      {"&#128;&#x9f;", "\u20ac\u0178"},
      {"a&#1;b&#x7f;c&#xFFFF;d", "abcd"},
      {"&#13;", "\r"},
      {"&lt&gt", "<>"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(htmlUnescape(in), out);
  }
}

// Hostile replies of 10 MiB built to make a backtracking matcher take quadratic time or deep
// recursion. A linear scan needs well under a second for each (a few under the sanitizers); a
// quadratic one would need hours, so the generous limit only spares loaded machines.
TEST(AuthReply, HostileRepliesTakeLinearTime) {
  const std::size_t size = 10u << 20;
  const auto fill = [&](std::string_view unit) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size) s.append(unit);
    return s;
  };
  const std::string replies[] = {
      fill("<config-auth<form<auth<input<error"),
      fill(R"(<config-auth type="" <form action="" <auth id="" <input name="" )"),
      fill(R"(<input name=")"),
      "<input " + fill(R"(name="a )"),
      fill("<error>x"),
      fill("<error>x<"),
      fill("&amp&#x1&ampx&notin"),
      fill("<form action=\"") + ">",
  };
  for (const auto& reply : replies) {
    const auto start = std::chrono::steady_clock::now();
    replyType(reply);
    formAction(reply);
    formId(reply);
    const auto names = fieldNames(reply);
    errorText(reply);
    htmlUnescape(reply);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10)) << reply.substr(0, 40) << " took "
                                             << std::chrono::duration<double>(took).count() << " s";
  }
}

}  // namespace
}  // namespace tv::cisco
