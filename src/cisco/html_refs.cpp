#include "cisco/html_refs.h"

#include <algorithm>
#include <cstdint>

namespace tv::cisco {

namespace {

constexpr std::size_t kLongestName = 32;

const char* lookup(std::string_view name) {
  const auto* begin = detail::kHtmlEntities;
  const auto* end = begin + detail::kHtmlEntityCount;
  const auto* it = std::lower_bound(begin, end, name, [](const detail::HtmlEntity& e, std::string_view n) {
    return std::string_view(e.name) < n;
  });
  return it != end && std::string_view(it->name) == name ? it->value : nullptr;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// What a numeric reference to c stands for, as HTML5 reads it: the C1 range as windows-1252,
// NUL, surrogates and values beyond Unicode as U+FFFD, other non-characters and controls as
// nothing.
void appendNumeric(std::string& out, std::uint32_t c) {
  static const char16_t cp1252[32] = {
      0x20ac, 0x81,   0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8d,   0x017d, 0x8f,   0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
      0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d,   0x017e, 0x0178};
  if (c == 0 || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return appendUtf8(out, 0xfffd);
  if (c == 0x0d) return appendUtf8(out, '\r');
  if (c >= 0x80 && c <= 0x9f) return appendUtf8(out, cp1252[c - 0x80]);
  const bool dropped = (c >= 0x1 && c <= 0x8) || c == 0xb || (c >= 0xe && c <= 0x1f) || c == 0x7f ||
                       (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
  if (!dropped) appendUtf8(out, c);
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Decodes the reference after the ampersand at text[amp]; the index after it, or amp when there
// is none.
std::size_t decodeAt(std::string_view text, std::size_t amp, std::string& out) {
  std::size_t i = amp + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t v = 0;
    while (i < text.size() && (hex ? isHex(text[i]) : (text[i] >= '0' && text[i] <= '9'))) {
      v = std::min<std::uint32_t>(v * (hex ? 16 : 10) + (hex ? hexValue(text[i]) : text[i] - '0'),
                                  0x110000);
      ++i;
    }
    if (i == digits) return amp;
    if (i < text.size() && text[i] == ';') ++i;
    appendNumeric(out, v);
    return i;
  }
  // A name: up to 32 characters other than blanks, "<", "&", "#" and ";", then maybe ";".
  std::size_t end = i;
  while (end < text.size() && end - i < kLongestName &&
         std::string_view("\t\n\f <&#;").find(text[end]) == std::string_view::npos)
    ++end;
  if (end == i) return amp;
  if (end < text.size() && text[end] == ';') {
    if (const char* v = lookup(text.substr(i, end + 1 - i))) {
      out += v;
      return end + 1;
    }
  }
  // The longest leading part that is a name of its own (those need no semicolon).
  for (std::size_t len = end - i; len >= 2; --len) {
    if (const char* v = lookup(text.substr(i, len))) {
      out += v;
      return i + len;
    }
  }
  return amp;
}

}  // namespace

std::string htmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::size_t next = decodeAt(text, amp, out);
    if (next == amp) {
      out += '&';
      i = amp + 1;
    } else {
      i = next;
    }
  }
  return out;
}

}  // namespace tv::cisco
