#pragma once
#include <cstddef>
#include <string_view>
#include <utility>

namespace tv {

// Decodes one UTF-8 sequence at s[i]: the character and its length in bytes, or length 0 when
// the bytes there are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included).
std::pair<char32_t, std::size_t> decodeRune(std::string_view s, std::size_t i);

}  // namespace tv
