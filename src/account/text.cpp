#include "account/text.h"

namespace tv {
namespace {

// Length of the UTF-8 encoded white-space character at the start of s, or 0.
std::size_t spaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  char32_t r;
  std::size_t n;
  if ((c & 0xE0) == 0xC0 && s.size() >= 2) {
    r = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[1]) & 0x3Fu);
    n = 2;
  } else if ((c & 0xF0) == 0xE0 && s.size() >= 3) {
    r = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(s[1]) & 0x3Fu) << 6 |
        (static_cast<unsigned char>(s[2]) & 0x3Fu);
    n = 3;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  const bool space = r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) ||
                     r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
  return space ? n : 0;
}

// Length of the white-space character at the end of s, or 0.
std::size_t spaceAtEnd(std::string_view s) {
  // A character is at most three bytes here; try the possible starts.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    if (spaceAtStart(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (const std::size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (const std::size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

}  // namespace tv
