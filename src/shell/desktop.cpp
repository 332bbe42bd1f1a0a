/*
 * Converts UTF-8 to UTF-16, fills fixed arrays with the result's units, and keeps the process's
 * single ShellHooks object. The setter and the getter share one function-local static, so hooks
 * read before setShellHooks are default-constructed.
 */
#include "shell/desktop.h"

#include <algorithm>

#include "shell/window.h"

namespace tv {

std::u16string utf16(std::string_view s) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    char32_t cp = 0xFFFD;
    int len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool ok = i + len <= s.size();
      // The mask keeps the lead byte's payload: for C3 A9, 3 << 6 | 0x29 gives U+00E9.
      char32_t v = c & (0x7F >> len);
      for (int k = 1; ok && k < len; ++k) {
        const unsigned char cc = s[i + k];
        ok = (cc & 0xC0) == 0x80;
        v = (v << 6) | (cc & 0x3F);
      }
      // Smallest value per length; C0 80 decodes to 0, below 0x80, and is refused as overlong.
      static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= least[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        // Only the lead byte is skipped, so E2 41 gives U+FFFD and then "A".
        len = 1;
      }
    }
    if (cp >= 0x10000) {
      // U+1F600 becomes D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

void copyUTF16(char16_t* dst, std::size_t n, std::u16string_view s) {
  // With n = 0, n - 1 would wrap around.
  if (n == 0) return;
  const std::size_t k = std::min(s.size(), n - 1);
  std::copy_n(s.data(), k, dst);
  dst[k] = 0;
}

namespace {
ShellHooks& hooks() {
  static ShellHooks h;
  return h;
}
}  // namespace

// Set once by the start sequence before the window thread exists; read-only afterwards.
void setShellHooks(ShellHooks h) { hooks() = std::move(h); }
const ShellHooks& shellHooks() { return hooks(); }

}  // namespace tv
