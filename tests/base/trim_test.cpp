#include "base/trim.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(TrimSpace, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {" \t\r\n\v\fa b\r\n", "a b"},
      {"\u00a0x\u0085", "x"},  // NO-BREAK SPACE, NEL
      {"\u3000\u2003x\u2028\u2029\u202f\u205f\u1680", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\ufeffx", "\ufeffx"},              // nor is the byte order mark
      {"x\xc2", "x\xc2"},                  // a broken sequence is kept
      {"\xa0x\xa0", "\xa0x\xa0"},          // a stray continuation byte is not NBSP
      {"\xe2\x80", "\xe2\x80"},
      {"سلام ", "سلام"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(TrimSpace, AsciiAndUnicodeBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},        // no-break space, ideographic space
      {"\xE2\x80\x83 x \xE2\x80\xA8", "x"},  // em space, line separator
      {"\xC2\xA9x", "\xC2\xA9x"},            // a copyright sign is not a space
      {"\v\f", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimSpace(in), out) << in;
}

TEST(TrimChars, OnlyTheGivenBytes) {
  EXPECT_EQ(trimChars(" \t a b \r\n", " \t\r\n"), "a b");
  EXPECT_EQ(trimChars("\va\v", " \t"), "\va\v");
  EXPECT_EQ(trimChars("\xC2\xA0x", " "), "\xC2\xA0x");
  EXPECT_EQ(trimChars("  ", " "), "");
  EXPECT_EQ(trimChars("", " "), "");
  EXPECT_EQ(trimChars("x", ""), "x");
}

}  // namespace
}  // namespace tv
