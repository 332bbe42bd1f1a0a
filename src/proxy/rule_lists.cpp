/*
 * Reads line-based lists into lower-case names or raw address ranges. Each parser hands eachEntry
 * a callback that checks one entry and appends it to a local vector. The first bad entry stops the
 * walk, and its error is returned in place of the partial list. Ranges come out in list order,
 * neither sorted nor merged.
 */
#include "proxy/rule_lists.h"

#include <charconv>

#include "base/ascii.h"
#include "base/format.h"
#include "base/trim.h"

namespace tv::srs {
namespace {

// "\r" counts as blank, so files with CRLF line ends read the same as those with LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) { return trimChars(s, " \t\r"); }

// Calls f(lineNumber, entry) for every line that holds an entry; stops at the first error.
template <class F>
Status eachEntry(std::string_view text, F f) {
  std::size_t lineNo = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Counted before blank lines and comments are skipped, so the number in an error is the line's
    // real place in the source.
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    if (Status st = f(lineNo, line); !st) return st;
  }
  return {};
}

// Expects lower case already. The 253 limit applies after the optional leading dot, and each label
// has 1 to 63 characters. A dot at the end leaves labelLen at 0 and is refused, as is "a..b".
bool validName(std::string_view name) {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t labelLen = 0;
  for (const char c : name) {
    if (c == '.') {
      if (labelLen == 0) return false;
      labelLen = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++labelLen > 63) return false;
  }
  return labelLen != 0;
}

}  // namespace

Result<std::vector<std::string>> parseNameList(std::string_view text, std::string_view source) {
  std::vector<std::string> names;
  const Status st = eachEntry(text, [&](std::size_t lineNo, std::string_view line) -> Status {
    // Walks back from the end to the last blank, so "x\ty" yields "y"; a line with one column ends
    // at cut 0 and is used whole.
    std::size_t cut = line.size();
    while (cut > 0 && !isBlank(line[cut - 1])) --cut;
    std::string name = asciiLower(line.substr(cut));
    if (!validName(name)) return errorf("%s:%d: %q is not a domain name", source, lineNo, name);
    names.push_back(std::move(name));
    return {};
  });
  if (!st) return st.error();
  return names;
}

Result<std::vector<IPRange>> parseRangeList(std::string_view text, std::string_view source) {
  std::vector<IPRange> ranges;
  const Status st = eachEntry(text, [&](std::size_t lineNo, std::string_view line) -> Status {
    const auto dash = line.find('-');
    const auto first =
        dash == std::string_view::npos ? std::nullopt : parseAddress(line.substr(0, dash));
    const auto last =
        dash == std::string_view::npos ? std::nullopt : parseAddress(line.substr(dash + 1));
    // The lengths are compared first because the byte comparison orders addresses only within one
    // family. A range of one address, with equal ends, is accepted. Blanks around the dash are
    // not, since parseAddress gets them as part of the address.
    if (!first || !last || first->size() != last->size() || *last < *first) {
      return errorf("%s:%d: %q is not an address range", source, lineNo, line);
    }
    ranges.push_back({*first, *last});
    return {};
  });
  if (!st) return st.error();
  return ranges;
}

Result<std::vector<IPRange>> parseCIDRList(std::string_view text, std::string_view source) {
  std::vector<IPRange> ranges;
  const Status st = eachEntry(text, [&](std::size_t lineNo, std::string_view line) -> Status {
    const auto bad = [&] {
      return errorf("%s:%d: %q is not a network prefix", source, lineNo, line);
    };
    const auto slash = line.find('/');
    if (slash == std::string_view::npos) return bad();
    const auto addr = parseAddress(line.substr(0, slash));
    const std::string_view lenText = line.substr(slash + 1);
    unsigned len = 0;
    // Reading into an unsigned refuses a sign, and the check on end refuses anything behind the
    // digits, so "/-8" and "/8x" are both errors.
    const auto [end, ec] = std::from_chars(lenText.data(), lenText.data() + lenText.size(), len);
    if (!addr || lenText.empty() || ec != std::errc() || end != lenText.data() + lenText.size() ||
        len > addr->size() * 8) {
      return bad();
    }
    std::string last = *addr;
    for (std::size_t bit = len; bit < last.size() * 8; ++bit) {
      const auto mask = static_cast<unsigned char>(0x80U >> (bit % 8));
      if (static_cast<unsigned char>((*addr)[bit / 8]) & mask) return bad();  // host bits set
      last[bit / 8] = static_cast<char>(static_cast<unsigned char>(last[bit / 8]) | mask);
    }
    ranges.push_back({*addr, std::move(last)});
    return {};
  });
  if (!st) return st.error();
  return ranges;
}

}  // namespace tv::srs
