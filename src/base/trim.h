#pragma once
// White space as Unicode defines it (the ASCII blanks, NEL, NO-BREAK SPACE and the other
// White_Space characters), read from UTF-8 text.
#include <string_view>

namespace tv {

// The text without leading and trailing white space. Bytes that are not valid UTF-8 are never
// white space.
std::string_view trimSpace(std::string_view text);

}  // namespace tv
