/*
 * Converts IP addresses and prefixes between text and bytes. Parsing chooses IPv4 or IPv6 by the
 * presence of a colon and passes the text to a strict parser; malformed input gives an invalid
 * value, not an error, so callers check valid(). Bytes are kept in network order, with IPv4 in the
 * first four. Prefixes build on the address for their length limit, masking and text.
 */
#include "netcfg/ip.h"

#include <charconv>

namespace tv {
namespace {

// Dotted decimal with four parts of at most three digits, no leading zeros, each below 256.
std::optional<std::array<std::uint8_t, 4>> parse4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    // The scan takes at most four digits, so "1000" is seen as too long without reading on, and v
    // cannot exceed 999.
    std::size_t n = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v * 10 + unsigned(s[k] - '0');
    if (v > 255) return std::nullopt;
    out[std::size_t(i)] = std::uint8_t(v);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of up to four hex digits, at most one "::", and an optional dotted IPv4 tail.
std::optional<std::array<std::uint8_t, 16>> parse6(std::string_view s) {
  std::array<std::uint8_t, 16> out{};
  std::size_t i = 0;
  int ellipsis = -1;  // the byte index where "::" stands
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    // "::" alone is the all-zero address.
    if (s.empty()) return out;
  }
  while (true) {
    std::size_t n = 0;
    while (n < s.size() && hexVal(s[n]) >= 0) ++n;
    if (n < s.size() && s[n] == '.') {
      // The dotted tail fills four bytes, so it can start at byte 12 at the latest. It must also
      // end the text, as parse4 accepts nothing after the fourth part.
      const auto v4 = i <= 12 ? parse4(s) : std::nullopt;
      if (!v4) return std::nullopt;
      for (std::size_t k = 0; k < 4; ++k) out[i + k] = (*v4)[k];
      i += 4;
      break;
    }
    if (n == 0 || n > 4 || i >= 16) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v * 16 + unsigned(hexVal(s[k]));
    out[i] = std::uint8_t(v >> 8);
    out[i + 1] = std::uint8_t(v);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    // A colon must be followed by something, so "1:" fails here; this also makes s[0] readable
    // after the colon is removed.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      // The gap starts at the number of bytes written so far: 2 for "fe80::1".
      ellipsis = int(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (i == 16) {
    if (ellipsis >= 0) return std::nullopt;  // "::" stands for at least one group
    return out;
  }
  if (ellipsis < 0) return std::nullopt;
  // Move the groups after "::" to the end and zero the gap.
  const std::size_t e = std::size_t(ellipsis), tail = i - e, gap = 16 - i;
  // Copied from the last byte backwards, because the source and target ranges can overlap.
  for (std::size_t k = 0; k < tail; ++k) out[15 - k] = out[i - 1 - k];
  for (std::size_t k = 0; k < gap; ++k) out[e + k] = 0;
  return out;
}

}  // namespace

IPAddr IPAddr::v4(const std::array<std::uint8_t, 4>& b) {
  IPAddr a;
  a.kind_ = Kind::V4;
  for (std::size_t i = 0; i < 4; ++i) a.bytes_[i] = b[i];
  return a;
}

IPAddr IPAddr::v6(const std::array<std::uint8_t, 16>& b, std::string zone) {
  IPAddr a;
  a.kind_ = Kind::V6;
  a.bytes_ = b;
  a.zone_ = std::move(zone);
  return a;
}

IPAddr IPAddr::parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    // IPv4 text has no zone; a "%" in it makes parse4 fail.
    const auto b = parse4(text);
    return b ? v4(*b) : IPAddr();
  }
  std::string zone;
  if (const auto pct = text.find('%'); pct != std::string_view::npos) {
    zone = std::string(text.substr(pct + 1));
    // A "%" must be followed by a zone, so "fe80::1%" is invalid.
    if (zone.empty()) return {};
    text = text.substr(0, pct);
  }
  const auto b = parse6(text);
  return b ? v6(*b, std::move(zone)) : IPAddr();
}

bool IPAddr::is4In6() const {
  if (!is6()) return false;
  for (int i = 0; i < 10; ++i)
    if (bytes_[std::size_t(i)] != 0) return false;
  return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

// An address that is not mapped is returned unchanged; a mapped one loses its zone, which the IPv4
// form does not carry.
IPAddr IPAddr::unmap() const {
  return is4In6() ? v4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]}) : *this;
}

bool IPAddr::isUnspecified() const {
  if (!valid()) return false;
  // Only the bytes the kind uses are examined: 4 for IPv4, 16 for IPv6.
  for (int i = 0; i < bitLen() / 8; ++i)
    if (bytes_[std::size_t(i)] != 0) return false;
  return true;
}

int IPAddr::bitLen() const { return is4() ? 32 : is6() ? 128 : 0; }

std::string IPAddr::toString() const {
  if (is4()) {
    return std::to_string(bytes_[0]) + "." + std::to_string(bytes_[1]) + "." +
           std::to_string(bytes_[2]) + "." + std::to_string(bytes_[3]);
  }
  if (!is6()) return "invalid IP";
  if (is4In6()) {
    return "::ffff:" + unmap().toString() + (zone_.empty() ? "" : "%" + zone_);
  }
  // The longest run of two or more zero groups becomes "::" (the first of equal runs).
  int groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = bytes_[std::size_t(2 * i)] << 8 | bytes_[std::size_t(2 * i + 1)];
  // Starting bestLen at 1 rules out single zero groups. In 2001:0:0:1:0:0:0:1 the run at group 1
  // has length 2 and is then beaten by the run of 3 at group 4, giving "2001:0:0:1::1".
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment makes the last step past the run.
      i += bestLen - 1;
      continue;
    }
    // After "::" the text already ends in a colon, so no second one is added.
    if (!out.empty() && out.back() != ':') out += ':';
    char buf[4];
    int n = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (groups[i] >> shift) & 0xf;
      // Leading zeros are skipped but the last digit is always written: 0x00a0 gives "a0" and 0
      // gives "0".
      if (n == 0 && d == 0 && shift > 0) continue;
      buf[n++] = hex[d];
    }
    out.append(buf, std::size_t(n));
  }
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

IPPrefix IPPrefix::parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  IPAddr a = IPAddr::parse(text.substr(0, slash));
  const std::string_view bitsText = text.substr(slash + 1);
  int bits = -1;
  const auto [p, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  // The number must use up the whole text and have no leading zero, so "/8x" and "/08" fail; its
  // range is left to valid() below.
  if (ec != std::errc() || p != bitsText.data() + bitsText.size() || bitsText.empty() ||
      (bitsText.size() > 1 && bitsText[0] == '0')) {
    return {};
  }
  IPPrefix out(std::move(a), bits);
  return out.valid() ? out : IPPrefix();
}

bool IPPrefix::valid() const {
  // An address with a zone cannot form a prefix, and the length may run from 0 up to 32 or 128
  // inclusive.
  return addr_.valid() && addr_.zone().empty() && bits_ >= 0 && bits_ <= addr_.bitLen();
}

IPPrefix IPPrefix::masked() const {
  if (!valid()) return {};
  auto b = addr_.raw16();
  const int len = addr_.bitLen();
  for (int bit = bits_; bit < len; ++bit) b[std::size_t(bit / 8)] &= std::uint8_t(~(0x80 >> (bit % 8)));
  return IPPrefix(addr_.is4() ? IPAddr::v4({b[0], b[1], b[2], b[3]}) : IPAddr::v6(b), bits_);
}

std::string IPPrefix::toString() const {
  if (!valid()) return "invalid Prefix";
  return addr_.toString() + "/" + std::to_string(bits_);
}

}  // namespace tv
