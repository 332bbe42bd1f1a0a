/*
 * Checks the printf-like formatter, the quoting of text and the building of errors from a format
 * string against literal expected results. Two tables of pairs cover formatting and quoting. The
 * error test also looks inside its result, because the message alone cannot show whether the
 * wrapped error was kept.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// The verb works from the argument's real type: the largest unsigned 64-bit number prints in full
// under %d, not as -1. An argument that is not there leaves a marker in the text and is no
// failure.
TEST(Format, VerbsOfEachKind) {
  const std::vector<std::string> list{"a", "b c"};
  const std::vector<std::string> empty;
  struct Case {
    std::string got, want;
  } cases[] = {
      {sprintf("%v %v", true, false), "true false"},
      {sprintf("%d|%d|%d", 0, -42, 18446744073709551615ULL), "0|-42|18446744073709551615"},
      {sprintf("%v", list), "[a b c]"},
      {sprintf("%v", empty), "[]"},
      {sprintf("%s=%q", "k", "v"), "k=\"v\""},
      {sprintf("100%%"), "100%"},
      {sprintf("%02d:%02d", 7, 5), "07:05"},
      {sprintf("%x %X", 255, 3054), "ff BEE"},
      {sprintf("%d %s"), "%!d(MISSING) %!s(MISSING)"},
      {sprintf("%v", Error("boom")), "boom"},
      // %#q back-quotes a text that needs no escapes, and quotes any other.
      {sprintf("%#q|%#q", "a \"b\"\tc", ""), "`a \"b\"\tc`|``"},
      {sprintf("%#q|%#q", "x`y", "l1\nl2"), "\"x`y\"|\"l1\\nl2\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"a\nb\tc\rd\a\b\f\v", "\"a\\nb\\tc\\rd\\a\\b\\f\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xc2\x85", "\"\\u0085\""},                 // C1 control
      {"می\u200cخواهم", "\"می\\u200cخواهم\""},     // zero-width non-joiner
      {"\u00a0\u2028\ufeff", "\"\\u00a0\\u2028\\ufeff\""},
      {"سرور آلمان ۱", "\"سرور آلمان ۱\""},       // Persian letters and digits are printable
      {"\xff\xfe", "\"\\xff\\xfe\""},             // invalid UTF-8
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},    // an encoded surrogate is invalid
      {"\U000F0000", "\"\\U000f0000\""},          // private use plane
      {"😀", "\"😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Format, ErrorfKeepsTheWrappedError) {
  const Error inner("connection refused");
  const Error e = errorf("اجرای موتور ناموفق: %w", inner);
  EXPECT_EQ(e.message(), "اجرای موتور ناموفق: connection refused");
  ASSERT_NE(e.inner(), nullptr);
  EXPECT_EQ(e.inner()->message(), "connection refused");
  // %v prints the same text as %w but stores no inner error.
  EXPECT_EQ(errorf("%v", inner).inner(), nullptr);
  // %% takes no argument, so 5 goes to %d and the error to %w.
  EXPECT_EQ(errorf("%d%% then %w", 5, inner).inner()->message(), "connection refused");
}

}  // namespace
}  // namespace tv
