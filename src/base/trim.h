#pragma once
// Trimming text of white space as Unicode defines it (the ASCII blanks, NEL, NO-BREAK SPACE and
// the other White_Space characters, read from UTF-8), or of the bytes a format names as blanks.
#include <string_view>

namespace tv {

// The text without leading and trailing white space. Bytes that are not valid UTF-8 are never
// white space.
std::string_view trimSpace(std::string_view text);
// The text without the given bytes at either end, for formats that name their own blanks.
std::string_view trimChars(std::string_view text, std::string_view chars);

}  // namespace tv
