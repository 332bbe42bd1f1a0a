/*
 * Converts between bytes and base64 text. Decoding first turns the URL-safe symbols into the
 * standard ones, then tries the padded form and after it the unpadded one. Encoding writes the
 * standard alphabet with padding.
 */
#include "base/base64.h"

#include <optional>

namespace tv {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet; padded: the length must be a multiple of four with "=" filling the last
// group; unpadded: no "=" at all and a length that is not 1 modulo 4.
std::optional<std::string> decode(std::string_view in, bool padded) {
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  std::size_t count = 0;  // symbols including padding
  std::size_t pads = 0;
  for (char c : in) {
    if (c == '\r' || c == '\n') continue;
    ++count;
    if (c == '=') {
      if (!padded) return std::nullopt;
      ++pads;
      continue;
    }
    if (pads) return std::nullopt;  // data after padding
    const int v = valueOf(c);
    if (v < 0) return std::nullopt;
    // At most 6 bits wait here before a symbol is added; older bits shifted out at the top are
    // already written. "TQ" gives 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, "M".
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (padded) {
    if (count % 4 != 0 || pads > 2) return std::nullopt;
    const std::size_t data = count - pads;
    if (pads && data % 4 != 4 - pads) return std::nullopt;
  } else if (count % 4 == 1) {
    // A lone last symbol carries 6 bits, too few for a byte.
    return std::nullopt;
  }
  return out;
}

}  // namespace

Result<std::string> base64Decode(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // Empty text passes here and decodes to an empty string.
  if (auto d = decode(s, true)) return *d;
  if (auto d = decode(s, false)) return *d;
  return Error("not base64");
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned casts, a byte above 0x7F could be sign-extended and overwrite its
    // neighbours' bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left gives two symbols and "==", two give three and "=": "M" becomes "TQ==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tv
