/*
 * Writes rule sets as a compressed binary file, reads them back and answers whether a name or
 * address matches. encodeRuleSet lays the rules out as bytes, deflates them and puts the magic and
 * version in front; decodeRuleSet undoes this, with one Reader passed by reference through
 * readRule and its helpers. The format has no field names, so writer and readers must agree byte
 * for byte and change together. Address ranges are sorted and merged on writing and checked for
 * that on reading, because the binary search in matchesAddress depends on it.
 */
#include "proxy/ruleset.h"

#include <zlib.h>

#include "net/inet.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"

namespace tv::srs {
namespace {

// A decoded body larger than this is not one of ours.
constexpr std::size_t maxBodySize = 64u << 20;

// Seven bits per byte, lowest first, with the high bit set on all but the last byte. 300 becomes
// AC 02, and 0 is the single byte 00.
void putUvarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Highest byte first, the order Reader::u64 puts back together.
void putU64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putBytes(std::string& out, std::string_view b) {
  putUvarint(out, b.size());
  out.append(b);
}

// Orders ranges by family first (IPv4 before IPv6), then by address.
bool lessAddr(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The address after a (same length); false when a is the family's last address.
bool nextAddr(std::string& a) {
  for (std::size_t i = a.size(); i-- > 0;) {
    auto& c = reinterpret_cast<unsigned char&>(a[i]);
    if (c != 0xFF) {
      ++c;
      return true;
    }
    c = 0;
  }
  return false;
}

bool adjacent(std::string last, const std::string& first) {
  return last.size() == first.size() && nextAddr(last) && last == first;
}

// A cursor over data it does not own, so the decoded body must outlive it. Each read checks the
// remaining length before it touches a byte. A failed read may already have moved the cursor, so
// callers give up at the first error.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::size_t left() const { return data_.size() - pos_; }

  Result<std::uint8_t> u8() {
    if (left() < 1) return truncated();
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  Result<std::uint64_t> uvarint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (left() < 1) return truncated();
      const auto b = static_cast<std::uint8_t>(data_[pos_++]);
      // Nine bytes carry 63 bits, so the tenth can add only bit 63; a larger value would lose bits
      // in the shift.
      if (i == 9 && b > 1) return errorf("varint overflows 64 bits");
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (b < 0x80) return v;
    }
    return errorf("varint longer than 10 bytes");
  }
  Result<std::uint64_t> u64() {
    if (left() < 8) return truncated();
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return v;
  }
  Result<std::string> bytes(std::uint64_t n) {
    // Compared in 64 bits before n is narrowed, so a huge length cannot shrink into one that seems
    // to fit.
    if (left() < n) return truncated();
    std::string out(data_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  // A count of items that each take at least minSize bytes; rejects counts the data can't hold.
  Result<std::uint64_t> count(std::uint64_t v, std::size_t minSize) {
    // Dividing avoids the overflow that v * minSize could have. With the count bounded by the
    // data, callers can reserve memory for it without a damaged file asking for an enormous block.
    if (v > left() / minSize) return errorf("count %d exceeds the data", v);
    return v;
  }

 private:
  static Error truncated() { return errorf("unexpected end of data"); }
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Propagates the error of a Result expression, else binds its value.
#define TV_TRY(var, expr)                       \
  auto var##Result = (expr);                    \
  if (!var##Result) return var##Result.error(); \
  auto var = std::move(*var##Result)

Result<std::string> inflateAll(std::string_view in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return errorf("zlib: init failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress, Z_STREAM_END at the proper end, and an error
  // once input runs out early, so a stream cut short leaves the loop and fails below.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Any error code would do to leave the loop through the common cleanup. It also replaces
    // Z_STREAM_END, so a stream that ends just past the limit is refused too. The output
    // overshoots by at most one buffer.
    if (out.size() > maxBodySize) rc = Z_MEM_ERROR;
  }
  const bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return errorf("zlib: stream broken or cut short (%d)", rc);
  if (trailing) return errorf("zlib: data after the end of the stream");
  return out;
}

Result<std::vector<std::uint64_t>> readWords(Reader& r) {
  TV_TRY(n, r.uvarint());
  TV_TRY(checked, r.count(n, 8));
  std::vector<std::uint64_t> words;
  words.reserve(static_cast<std::size_t>(checked));
  for (std::uint64_t i = 0; i < checked; ++i) {
    TV_TRY(w, r.u64());
    words.push_back(w);
  }
  return words;
}

Result<DomainMatcher> readDomainSet(Reader& r) {
  TV_TRY(reserved, r.u8());
  if (reserved != 0) return errorf("domain set: reserved byte %d", reserved);
  DomainSetData d;
  // Leaves, bitmap, labels: the order in which encodeRuleSet writes them. Only load checks that
  // the three fit together.
  TV_TRY(leaves, readWords(r));
  TV_TRY(bitmap, readWords(r));
  TV_TRY(nLabels, r.uvarint());
  TV_TRY(labels, r.bytes(nLabels));
  d.leaves = std::move(leaves);
  d.bitmap = std::move(bitmap);
  d.labels = std::move(labels);
  return DomainMatcher::load(std::move(d));
}

Result<std::vector<std::string>> readStringList(Reader& r) {
  TV_TRY(n, r.uvarint());
  // Even an empty string takes one byte for its length, hence the minimum of 1.
  TV_TRY(checked, r.count(n, 1));
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < checked; ++i) {
    TV_TRY(len, r.uvarint());
    TV_TRY(s, r.bytes(len));
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<IPRange>> readIPSet(Reader& r) {
  TV_TRY(setVersion, r.u8());
  if (setVersion != 1) return errorf("IP set: version %d", setVersion);
  TV_TRY(n, r.u64());
  // The smallest range is two IPv4 ends, each with a length byte and 4 address bytes, so 10 bytes
  // in all.
  TV_TRY(checked, r.count(n, 2 * (1 + 4)));
  std::vector<IPRange> out;
  out.reserve(static_cast<std::size_t>(checked));
  for (std::uint64_t i = 0; i < checked; ++i) {
    IPRange range;
    for (std::string* end : {&range.first, &range.last}) {
      TV_TRY(len, r.uvarint());
      if (len != 4 && len != 16) return errorf("IP set: address of %d bytes", len);
      TV_TRY(raw, r.bytes(len));
      *end = std::move(raw);
    }
    if (range.first.size() != range.last.size() || lessAddr(range.last, range.first)) {
      return errorf("IP set: range %s-%s is reversed or mixed", formatAddress(range.first),
                    formatAddress(range.last));
    }
    if (!out.empty()) {
      const IPRange& prev = out.back();
      if (!lessAddr(prev.last, range.first) || adjacent(prev.last, range.first)) {
        return errorf("IP set: range %s-%s is out of order, overlapping or not merged",
                      formatAddress(range.first), formatAddress(range.last));
      }
    }
    out.push_back(std::move(range));
  }
  return out;
}

Result<Rule> readRule(Reader& r) {
  TV_TRY(kind, r.u8());
  if (kind != 0) return errorf("rule kind %d is not a plain rule", kind);
  Rule rule;
  // Below every possible code, so the first item always passes the order check.
  int lastCode = -1;
  for (;;) {
    TV_TRY(code, r.u8());
    // Tested before the order check, so the end mark is valid after any item, or straight away in
    // a rule without items.
    if (code == itemFinal) {
      TV_TRY(invert, r.u8());
      rule.invert = invert != 0;
      return rule;
    }
    // Strictly ascending codes also mean that no item can occur twice and overwrite an earlier
    // one.
    if (code <= lastCode) return errorf("item %d after item %d", code, lastCode);
    lastCode = code;
    switch (code) {
      case itemDomain: {
        TV_TRY(set, readDomainSet(r));
        rule.domain = std::move(set);
        break;
      }
      case itemDomainKeyword: {
        TV_TRY(list, readStringList(r));
        rule.domainKeywords = std::move(list);
        break;
      }
      case itemIPCIDR: {
        TV_TRY(ranges, readIPSet(r));
        rule.ipRanges = std::move(ranges);
        break;
      }
      default:
        // An item has no overall length in front, so an unknown one cannot be skipped; reading on
        // would take its contents for further items.
        return errorf("unknown item %d", code);
    }
  }
}

}  // namespace

Result<std::vector<IPRange>> normalizeRanges(std::vector<IPRange> ranges) {
  for (const auto& r : ranges) {
    if ((r.first.size() != 4 && r.first.size() != 16) || r.first.size() != r.last.size()) {
      return errorf("range ends of %d and %d bytes", r.first.size(), r.last.size());
    }
    if (r.last < r.first) {
      return errorf("range %s-%s ends before it begins", formatAddress(r.first),
                    formatAddress(r.last));
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const IPRange& a, const IPRange& b) { return lessAddr(a.first, b.first); });
  std::vector<IPRange> out;
  for (auto& r : ranges) {
    if (!out.empty() && out.back().last.size() == r.first.size() &&
        (!lessAddr(out.back().last, r.first) || adjacent(out.back().last, r.first))) {
      // A range lying inside the previous one must not shorten it, so the end moves only forward.
      if (lessAddr(out.back().last, r.last)) out.back().last = std::move(r.last);
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Empty parts are left out entirely, and the order of the blocks matters because readRule refuses
// codes that do not ascend. A name or range that cannot be encoded fails the whole file.
Result<std::string> encodeRuleSet(std::span<const RuleSource> rules) {
  std::string body;
  putUvarint(body, rules.size());
  for (const auto& src : rules) {
    body.push_back('\0');  // a plain rule
    if (!src.domains.empty() || !src.domainSuffixes.empty()) {
      TV_TRY(set, buildDomainSet(src.domains, src.domainSuffixes));
      body.push_back(static_cast<char>(itemDomain));
      body.push_back('\0');  // reserved
      putUvarint(body, set.leaves.size());
      for (auto w : set.leaves) putU64(body, w);
      putUvarint(body, set.bitmap.size());
      for (auto w : set.bitmap) putU64(body, w);
      putBytes(body, set.labels);
    }
    if (!src.domainKeywords.empty()) {
      body.push_back(static_cast<char>(itemDomainKeyword));
      putUvarint(body, src.domainKeywords.size());
      for (const auto& k : src.domainKeywords) putBytes(body, k);
    }
    if (!src.ipRanges.empty()) {
      TV_TRY(ranges, normalizeRanges(src.ipRanges));
      body.push_back(static_cast<char>(itemIPCIDR));
      body.push_back('\x01');  // IP set version
      putU64(body, ranges.size());
      for (const auto& r : ranges) {
        putBytes(body, r.first);
        putBytes(body, r.last);
      }
    }
    body.push_back(static_cast<char>(itemFinal));
    body.push_back('\0');  // not inverted
  }

  // compressBound gives the worst case, so the buffer suffices for any body. compress2 then stores
  // the real length in zlen, and the rest is cut off.
  uLongf zlen = compressBound(static_cast<uLong>(body.size()));
  std::string z(zlen, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen,
                reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return errorf("zlib: compression failed");
  }
  z.resize(zlen);
  std::string file(fileMagic);
  file.push_back(static_cast<char>(formatVersion));
  return file + z;
}

Result<RuleSet> decodeRuleSet(std::string_view file) {
  // The length test also covers the version byte read from file[3] below.
  if (file.size() < 4 || file.substr(0, 3) != fileMagic) return errorf("not a rule-set file");
  RuleSet set;
  set.version = static_cast<std::uint8_t>(file[3]);
  if (set.version != formatVersion) return errorf("rule-set format version %d", set.version);
  TV_TRY(body, inflateAll(file.substr(4)));
  Reader r(body);
  TV_TRY(n, r.uvarint());
  // The shortest rule is 3 bytes: its kind, the end mark and the invert byte.
  TV_TRY(checked, r.count(n, 3));
  for (std::uint64_t i = 0; i < checked; ++i) {
    auto rule = readRule(r);
    if (!rule) return errorf("rule %d: %w", i, rule.error());
    set.rules.push_back(std::move(*rule));
  }
  // Leftover bytes mean that the count and the rules disagree, so the result is not handed out.
  if (r.left() != 0) return errorf("%d bytes after the last rule", r.left());
  return set;
}

// Either the domain set or a keyword is enough. Only the name is lower-cased, so a keyword with
// capitals never matches, and an empty keyword matches every name. The invert flag is not applied
// here.
bool Rule::matchesName(std::string_view name) const {
  if (domain && domain->match(name)) return true;
  const std::string lower = asciiLower(name);
  return std::any_of(domainKeywords.begin(), domainKeywords.end(),
                     [&](const std::string& k) { return lower.find(k) != std::string::npos; });
}

bool Rule::matchesAddress(std::string_view address) const {
  const auto raw = parseAddress(address);
  if (!raw || !ipRanges) return false;
  const auto& rs = *ipRanges;
  // The last range that begins at or before the address.
  auto it =
      std::upper_bound(rs.begin(), rs.end(), *raw,
                       [](const std::string& a, const IPRange& r) { return lessAddr(a, r.first); });
  if (it == rs.begin()) return false;
  --it;
  // An IPv6 address below all IPv6 ranges steps back to the last IPv4 range, which the length
  // comparison rules out.
  return it->first.size() == raw->size() && !lessAddr(it->last, *raw);
}

std::optional<std::string> parseAddress(std::string_view text) {
  const std::string s(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1)
    return std::string(reinterpret_cast<char*>(buf), 16);
  return std::nullopt;
}

// Used for error messages, so a length other than 4 or 16 gives "?" instead of failing.
std::string formatAddress(std::string_view raw) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (raw.size() == 4) inet_ntop(AF_INET, raw.data(), buf, sizeof buf);
  if (raw.size() == 16) inet_ntop(AF_INET6, raw.data(), buf, sizeof buf);
  return buf[0] ? std::string(buf) : std::string("?");
}

#undef TV_TRY

}  // namespace tv::srs
