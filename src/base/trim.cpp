/*
 * Narrows a view from both ends and returns a part of the caller's text, so nothing is copied and
 * the result lives only as long as that text. White space is taken off one whole character at a
 * time, and both directions rely on the same forward decoder.
 */
#include "base/trim.h"

#include <cstddef>

#include "base/utf8.h"

namespace tv {
namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Width in bytes of the white-space character that starts at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const auto [r, len] = decodeRune(s, i);
  return len != 0 && isSpaceRune(r) ? len : 0;
}

// Width of the white-space character that ends just before s[end], or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // No listed character is longer than three bytes. For U+3000 (E3 80 80), widths 1 and 2 start on
  // a continuation byte and fail; width 3 decodes to exactly 3.
  for (std::size_t w = 1; w <= 3 && w <= end; ++w) {
    if (spaceAt(s, end - w) == w) return w;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t w = spaceAt(text, begin);
    if (w == 0) break;
    begin += w;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t w = spaceBefore(text.substr(0, end), end);
    if (w == 0 || end - w < begin) break;
    end -= w;
  }
  return text.substr(begin, end - begin);
}

std::string_view trimChars(std::string_view text, std::string_view chars) {
  const auto begin = text.find_first_not_of(chars);
  // Nothing is left: an empty view at the end, since substr(npos) would throw.
  if (begin == std::string_view::npos) return text.substr(text.size());
  return text.substr(begin, text.find_last_not_of(chars) + 1 - begin);
}

}  // namespace tv
