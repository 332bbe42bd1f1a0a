/*
 * Checks the decoding of one UTF-8 sequence at a given offset, which yields the code point and its
 * length in bytes, with length 0 for an invalid sequence.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t len;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC2\xA0", 0xA0, 2},
      {"\xD8\xB3", 0x633, 2},  // Arabic letter seen
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xF0\x9F\x87\xAE", 0x1F1EE, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\xA0", 0, 0},          // overlong
      {"\xE0\x80\xA0", 0, 0},      // overlong
      {"\xF0\x80\x80\xA0", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xA0", 0, 0},              // a continuation byte alone
      {"\xE2\x80", 0, 0},          // cut short
      {"\xC2x", 0, 0},
  };
  for (const auto& c : cases) {
    const auto [rune, len] = decodeRune(c.in, 0);
    EXPECT_EQ(len, c.len) << c.in;
    // The rune is compared only for valid input; for the rest, length 0 is the whole answer.
    if (c.len != 0) {
      EXPECT_EQ(rune, c.rune) << c.in;
    }
  }
  // Decoding starts at offset 1, past the x, and the length counts from there: 2, not 3.
  EXPECT_EQ(decodeRune("x\xC2\xA0", 1), (std::pair<char32_t, std::size_t>{0xA0, 2}));
}

}  // namespace
}  // namespace tv
