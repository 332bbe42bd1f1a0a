#include "base/ascii.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(AsciiLower, LettersOnly) {
  EXPECT_EQ(asciiLower("Content-Type"), "content-type");
  EXPECT_EQ(asciiLower("VLESS://H.Example"), "vless://h.example");
  EXPECT_EQ(asciiLower("@[`{ 09"), "@[`{ 09");  // the neighbours of the letters stay
  EXPECT_EQ(asciiLower("ÀÉ سلام"), "ÀÉ سلام");  // UTF-8 text passes unchanged
  EXPECT_EQ(asciiLower('Q'), 'q');
  EXPECT_EQ(asciiLower('\xC3'), '\xC3');
}

}  // namespace
}  // namespace tv
