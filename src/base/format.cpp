/*
 * Builds message text from a printf-like format and typed arguments, and errors that keep the
 * error they wrap. A format is walked from left to right, each verb taking the next argument,
 * turning it into text by its kind and then padding it. Arguments only refer to the caller's
 * strings, lists and errors, so those must outlive the call. Mistakes in a format do not fail:
 * they show up in the text as a "%!" marker.
 */
#include "base/format.h"

#include <charconv>
#include <cstdio>

#include "base/utf8.h"

namespace tv {
namespace {

constexpr char lowerHex[] = "0123456789abcdef";

// Width counts bytes, not characters, and text already that long is never cut.
std::string pad(std::string s, int width, bool left, bool zero) {
  if (width <= 0 || static_cast<int>(s.size()) >= width) return s;
  const std::size_t n = static_cast<std::size_t>(width) - s.size();
  if (left) return s + std::string(n, ' ');
  if (zero) {
    // Zeros go after a sign: "-42" at width 5 becomes "-0042", not "00-42".
    const std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    s.insert(at, n, '0');
    return s;
  }
  return std::string(n, ' ') + s;
}

std::string hexOf(const FmtArg& a, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : lowerHex;
  std::string out;
  if (a.isInteger()) {
    int64_t v = a.asInt();
    bool neg = false;
    uint64_t u;
    if (a.kind() == FmtArg::Kind::Int && v < 0) {
      neg = true;
      // Negating the lowest int64 directly would overflow. Adding 1 first keeps the negation in
      // range, and the last 1 is added back unsigned, so INT64_MIN gives 2^63.
      u = static_cast<uint64_t>(-(v + 1)) + 1;
    } else {
      // An unsigned value above the int64 range came through asInt as a negative number; the cast
      // back restores its bits, so it prints without a minus.
      u = static_cast<uint64_t>(v);
    }
    // Digits are put in front, lowest first: 26 gives "a", then "1a". The do loop runs once even
    // for zero, which prints "0".
    do {
      out.insert(out.begin(), digits[u & 0xF]);
      u >>= 4;
    } while (u);
    if (neg) out.insert(out.begin(), '-');
    return out;
  }
  // Anything but an integer is written as the bytes of its plain text, two digits each, so "Hi"
  // becomes "4869".
  for (unsigned char c : a.plain()) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Go's strconv.CanBackquote: one line without control characters but tab, without a back-quote
// or a byte-order mark, valid UTF-8.
bool canBackquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto [r, len] = decodeRune(s, i);
    // A zero length marks a byte that is not valid UTF-8; it is rejected here first, which also
    // keeps the loop from standing still.
    if (len == 0 || r == 0xFEFF || (r < 0x20 && r != '\t') || r == '`' || r == 0x7F) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool isPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0xA0 || r == 0xAD) return false;  // C1 controls, no-break space, soft hyphen
  switch (r) {
    case 0x061C: case 0x06DD: case 0x070F: case 0x08E2: case 0x1680: case 0x180E:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
    case 0x110BD: case 0x110CD: case 0xE0001:
      return false;
    default:
      break;
  }
  if ((r >= 0x0600 && r <= 0x0605) || (r >= 0x2000 && r <= 0x200F) ||
      (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F) ||
      (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0x1BCA0 && r <= 0x1BCA3) ||
      (r >= 0x1D173 && r <= 0x1D17A) || (r >= 0xE0020 && r <= 0xE007F)) {
    return false;
  }
  if ((r >= 0xD800 && r <= 0xF8FF) || r >= 0xF0000) return false;  // surrogates, private use
  // The mask ignores the plane number, so the last two code points of a plane match: U+1FFFE and
  // U+1FFFF as well as U+FFFE and U+FFFF.
  if ((r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;  // noncharacters
  return r <= 0x10FFFF;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    auto [r, len] = decodeRune(s, i);
    // Only the one bad byte is escaped and skipped, so decoding resumes at the very next byte and
    // valid text after it survives: a lone 0xFF becomes \xff.
    if (len == 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += lowerHex[b >> 4];
      out += lowerHex[b & 0xF];
      ++i;
      continue;
    }
    // These two are printable, so they must be caught before the isPrintRune branch, or they would
    // end the quoted text early or start a false escape.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintRune(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out += lowerHex[r >> 4];
            out += lowerHex[r & 0xF];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += lowerHex[(r >> sh) & 0xF];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += lowerHex[(r >> sh) & 0xF];
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

// A large unsigned value wraps to a negative one here, and text, lists and errors give 0; callers
// that need a real number check isInteger first.
int64_t FmtArg::asInt() const {
  switch (kind_) {
    case Kind::Int: return i_;
    case Kind::Uint: return static_cast<int64_t>(u_);
    case Kind::Bool: return b_ ? 1 : 0;
    case Kind::Float: return static_cast<int64_t>(f_);
    default: return 0;
  }
}

std::string FmtArg::plain() const {
  switch (kind_) {
    case Kind::Str:
    case Kind::Err:
      return std::string(str_);
    case Kind::Int:
      return std::to_string(i_);
    case Kind::Uint:
      return std::to_string(u_);
    case Kind::Bool:
      return b_ ? "true" : "false";
    case Kind::Float: {
      char buf[64];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // such as "0.1". It adds no terminator, so the length comes from res.ptr.
      auto res = std::to_chars(buf, buf + sizeof buf, f_);
      return std::string(buf, res.ptr);
    }
    case Kind::List: {
      std::string out = "[";
      for (std::size_t k = 0; k < list_->size(); ++k) {
        if (k) out += ' ';
        out += (*list_)[k];
      }
      return out + "]";
    }
  }
  return {};
}

std::string formatArgs(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool left = false, zero = false, plus = false, sharp = false;
    std::size_t j = i + 1;
    // Flags may come in any order and repeat. A zero here is a flag, while one after a width digit
    // belongs to the width: "%010d" is zero padding at width 10.
    for (; j < format.size(); ++j) {
      if (format[j] == '-') left = true;
      else if (format[j] == '0') zero = true;
      else if (format[j] == '+') plus = true;
      else if (format[j] == '#') sharp = true;
      else break;
    }
    int width = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') width = width * 10 + (format[j++] - '0');
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[j];
    // Moved before the verb is handled, so that each continue below also resumes just after the
    // verb.
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // The marker takes no argument, and the rest of the format is still printed. Arguments left
    // over at the end are ignored.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    std::string piece;
    switch (verb) {
      case 'v':
      case 's':
      case 'w':
        piece = a.plain();
        if (plus && a.isInteger() && a.asInt() >= 0) piece.insert(piece.begin(), '+');
        break;
      case 'd':
        // A float is accepted and keeps its fraction; other kinds are marked, so the text "abc"
        // gives "%!d(abc)".
        piece = a.isInteger() || a.kind() == FmtArg::Kind::Float ? a.plain() : "%!d(" + a.plain() + ")";
        if (plus && a.isInteger() && a.asInt() >= 0) piece.insert(piece.begin(), '+');
        break;
      case 'q':
        // With "#" the text stands raw between back-quotes if it can; otherwise it falls back to
        // the escaped form.
        piece = sharp && canBackquote(a.plain()) ? "`" + a.plain() + "`" : quote(a.plain());
        break;
      case 'x':
      case 'X':
        piece = hexOf(a, verb == 'X');
        break;
      case 't':
        piece = a.plain();
        break;
      default:
        piece = std::string("%!") + verb + "(" + a.plain() + ")";
        break;
    }
    // Zero padding gives way to "-", since zeros on the right would change a number, and to q and
    // s, which are padded with spaces.
    out += pad(std::move(piece), width, left, zero && !left && verb != 'q' && verb != 's');
  }
  return out;
}

// Walks the format by the same rules as formatArgs, so argIndex names the argument each verb will
// print; a change to flags or width there must be made here too.
Error errorfArgs(std::string_view format, std::span<const FmtArg> args) {
  std::shared_ptr<const Error> inner;
  // Find the argument consumed by the first %w.
  std::size_t argIndex = 0;
  for (std::size_t i = 0; i < format.size() && !inner; ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < format.size() && (format[j] == '-' || format[j] == '+' || format[j] == '#' || (format[j] >= '0' && format[j] <= '9'))) ++j;
    if (j >= format.size()) break;
    // "%%" prints a percent sign and takes no argument, so argIndex must stay put.
    if (format[j] == '%') {
      i = j;
      continue;
    }
    // A %w whose argument is not an Error does not end the search; a later one may still supply
    // the inner error.
    if (format[j] == 'w' && argIndex < args.size() && args[argIndex].error()) {
      // Copied because the argument only points at the caller's Error, which may be gone before
      // the new one. Deeper errors in its chain are shared, not copied.
      inner = std::make_shared<const Error>(*args[argIndex].error());
    }
    ++argIndex;
    i = j;
  }
  return Error(formatArgs(format, args), std::move(inner));
}

}  // namespace tv
