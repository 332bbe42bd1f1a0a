/*
 * Checks how JSON is written, parsed and read by member: output has sorted keys and no raw markup
 * characters, and malformed input gives an empty result.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(JsonText, SortedKeysAndMarkupEscapes) {
  // The keys are given out of order at both levels, so the expected text shows that nested objects
  // are sorted too.
  const Json v = {{"zeta", 1},
                  {"alpha", "<script>a && b</script>"},
                  {"mid", {{"b", true}, {"a", nullptr}}},
                  {"line", "x\u2028y"}};
  EXPECT_EQ(jsonText(v),
            R"({"alpha":"\u003cscript\u003ea \u0026\u0026 b\u003c/script\u003e","line":"x\u2028y",)"
            R"("mid":{"a":null,"b":true},"zeta":1})");
}

TEST(JsonText, PersianTextStaysReadableAndBadUtf8IsReplaced) {
  EXPECT_EQ(jsonText({{"error", "ابتدا وارد شوید"}}), "{\"error\":\"ابتدا وارد شوید\"}");
  // The stray byte FF becomes U+FFFD, written as EF BF BD, and does not make the call fail.
  EXPECT_EQ(jsonText(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(jsonText(Json("tab\there")), "\"tab\\there\"");
}

TEST(ParseJson, MalformedGivesNothing) {
  EXPECT_FALSE(parseJson("{"));
  EXPECT_FALSE(parseJson(""));
  ASSERT_TRUE(parseJson("{\"a\":1}"));
}

TEST(StringMember, TextsOnly) {
  const Json object = {{"s", "text"}, {"n", 7}, {"z", nullptr}, {"o", {{"s", "inner"}}}};
  EXPECT_EQ(stringMember(object, "s"), "text");
  EXPECT_EQ(stringMember(object, "n"), "");
  EXPECT_EQ(stringMember(object, "z"), "");
  EXPECT_EQ(stringMember(object, "o"), "");
  EXPECT_EQ(stringMember(object, "missing"), "");
  // An array or a bare text has no members, so asking one for a member gives an empty text too.
  EXPECT_EQ(stringMember(Json::array({"s"}), "s"), "");
  EXPECT_EQ(stringMember(Json("s"), "s"), "");
}

}  // namespace
}  // namespace tv
