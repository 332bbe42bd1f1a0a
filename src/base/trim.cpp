#include "base/trim.h"

#include <cstddef>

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
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return isSpaceRune(b0) ? 1 : 0;
  // Every non-ASCII white-space character is a two- or three-byte sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b1 & 0xC0) != 0x80) return 0;
    return isSpaceRune(static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F))) ? 2 : 0;
  }
  if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && i + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    const char32_t r = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    return isSpaceRune(r) ? 3 : 0;
  }
  return 0;
}

// Width of the white-space character that ends just before s[end], or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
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

}  // namespace tv
