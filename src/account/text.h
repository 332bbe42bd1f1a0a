#pragma once
// Small text helpers of the account units.
#include <string_view>

namespace tv {

// Removes leading and trailing white space: the ASCII blanks and the Unicode space characters
// (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

}  // namespace tv
