#pragma once
// The proxy core's binary rule-set files (".srs"). The program writes format version 1: "SRS",
// the version byte, then one zlib stream holding the rules. The decoder reads what the encoder
// writes and answers whether a name or an address matches, so a file can be checked without
// running the core.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::srs {

inline constexpr std::string_view fileMagic = "SRS";
inline constexpr std::uint8_t formatVersion = 1;

// Item codes of a plain rule.
inline constexpr std::uint8_t itemDomain = 2;  // domain and domain_suffix share one matcher
inline constexpr std::uint8_t itemDomainKeyword = 3;
inline constexpr std::uint8_t itemIPCIDR = 6;
inline constexpr std::uint8_t itemFinal = 0xFF;

// An inclusive address range. Both ends are raw addresses in network order of the same length:
// 4 bytes for IPv4, 16 for IPv6.
struct IPRange {
  std::string first;
  std::string last;
  bool operator==(const IPRange&) const = default;
};

// What one plain rule is built from.
struct RuleSource {
  std::vector<std::string> domains;         // exact names
  std::vector<std::string> domainSuffixes;  // "example.ir": the name and its subdomains;
                                            // ".example.ir": its subdomains only
  std::vector<std::string> domainKeywords;
  std::vector<IPRange> ipRanges;  // any order; overlapping and neighbouring ranges are merged
};

// The succinct domain set as it is stored: a trie in breadth-first (LOUDS) order.
struct DomainSetData {
  std::vector<std::uint64_t> leaves;
  std::vector<std::uint64_t> bitmap;
  std::string labels;
};

// Builds the trie of the given names. Fails on an empty name or one with control characters or
// invalid UTF-8.
Result<DomainSetData> buildDomainSet(std::span<const std::string> domains,
                                     std::span<const std::string> suffixes);

// A checked domain set that answers lookups.
class DomainMatcher {
 public:
  // Checks the trie's consistency (bit counts, label count, leaf ids).
  static Result<DomainMatcher> load(DomainSetData data);

  // Names are compared in lower case; the ASCII (punycode) form is the one to pass.
  bool match(std::string_view name) const;
  const DomainSetData& data() const { return data_; }
  std::size_t nodeCount() const { return ones_.size(); }

 private:
  bool bit(std::size_t p) const { return (data_.bitmap[p / 64] >> (p % 64)) & 1U; }
  bool leaf(std::size_t node) const;
  std::size_t firstPos(std::size_t node) const { return node == 0 ? 0 : ones_[node - 1] + 1; }
  std::size_t childOf(std::size_t pos) const;  // number of 0 bits in [0, pos]

  DomainSetData data_;
  std::vector<std::uint32_t> ones_;     // positions of the 1 bits, ascending
  std::vector<std::uint32_t> rankOne_;  // 1 bits before each bitmap word
};

// Sorts, merges overlapping and neighbouring ranges (IPv4 before IPv6). Fails on a range whose
// ends differ in length, have a length other than 4 or 16, or are in the wrong order.
Result<std::vector<IPRange>> normalizeRanges(std::vector<IPRange> ranges);

// One decoded plain rule.
struct Rule {
  std::optional<DomainMatcher> domain;
  std::vector<std::string> domainKeywords;
  std::optional<std::vector<IPRange>> ipRanges;
  bool invert = false;

  // The name matches the domain set or contains a keyword (invert not applied).
  bool matchesName(std::string_view name) const;
  // The address ("2.144.1.1", "2001:db8::1") lies in one of the ranges (invert not applied).
  bool matchesAddress(std::string_view address) const;
};

struct RuleSet {
  std::uint8_t version = 0;
  std::vector<Rule> rules;
};

// The whole file in format version 1, zlib level 9.
Result<std::string> encodeRuleSet(std::span<const RuleSource> rules);
// Reads a version 1 file, checking everything a writer of this format guarantees: items in
// ascending order, a consistent trie, sorted, disjoint, merged ranges, nothing left over.
Result<RuleSet> decodeRuleSet(std::string_view file);

// Raw address bytes of an IPv4 or IPv6 literal.
std::optional<std::string> parseAddress(std::string_view text);
// The literal of raw address bytes (4 or 16 of them).
std::string formatAddress(std::string_view raw);

}  // namespace tv::srs
