// The succinct domain set of the rule-set format: names are lower-cased and reversed, so a
// suffix becomes a prefix, and stored as a trie in breadth-first order. A label 0x0D under a
// node means "anything may follow here", which is how suffixes end.
#include <algorithm>
#include <bit>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "proxy/ruleset.h"

namespace tv::srs {
namespace {

// No name can contain this byte, because keyOf refuses everything up to 0x20. It also sorts before
// every byte keyOf accepts, so in a set built here a node's wildcard is its first label, and match
// meets it before it could descend into a longer, more specific branch.
constexpr char wildcard = '\x0D';

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid UTF-8.
std::size_t runeLength(std::string_view s, std::size_t i) { return decodeRune(s, i).second; }

// Lower-cases ASCII letters and reverses the name code point by code point.
std::optional<std::string> reverseName(std::string_view name) {
  // Each code point lands at its mirrored offset with its own bytes kept in order, so "Ab.ir"
  // becomes "ri.ba" and a multi-byte character stays valid UTF-8.
  std::string out(name.size(), '\0');
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t len = runeLength(name, i);
    if (len == 0) return std::nullopt;
    for (std::size_t k = 0; k < len; ++k) {
      out[name.size() - i - len + k] = asciiLower(name[i + k]);
    }
    i += len;
  }
  return out;
}

Result<std::string> keyOf(std::string_view name) {
  if (name.empty()) return errorf("empty domain name");
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F)
      return errorf("domain name %q has a blank or a control character", name);
  }
  auto rev = reverseName(name);
  if (!rev) return errorf("domain name %q is not valid UTF-8", name);
  return std::move(*rev);
}

}  // namespace

// The domain "a.ir" gives the key "ri.a". The suffix ".ir" gives "ri." plus the wildcard, so only
// subdomains match. The suffix "ir" gives that key and also "ri", so the name itself matches too,
// while "xir" does not because the dot is part of the key.
Result<DomainSetData> buildDomainSet(std::span<const std::string> domains,
                                     std::span<const std::string> suffixes) {
  std::vector<std::string> keys;
  keys.reserve(domains.size() + 2 * suffixes.size());
  for (const auto& d : domains) {
    auto k = keyOf(d);
    if (!k) return k.error();
    keys.push_back(std::move(*k));
  }
  for (const auto& s : suffixes) {
    if (s == ".") return errorf("domain suffix %q names no domain", s);
    auto k = keyOf(s);
    if (!k) return k.error();
    if (s.front() == '.') {
      keys.push_back(*k + wildcard);
    } else {
      keys.push_back(*k + '.' + wildcard);
      keys.push_back(std::move(*k));
    }
  }
  // Sorting puts keys with a common prefix side by side, so a trie node is just a range of keys.
  // Duplicates must go: the loop below steps over one finished key per node, and a second copy
  // would be read at its end and add a false label.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  DomainSetData out;
  std::size_t bits = 0;
  auto appendBit = [&](bool one) {
    if (bits % 64 == 0) out.bitmap.push_back(0);
    if (one) out.bitmap.back() |= std::uint64_t{1} << (bits % 64);
    ++bits;
  };
  // The vector grows only when a bit is about to be set in the new word, so its last word is never
  // zero, which load insists on.
  auto setLeaf = [&](std::size_t id) {
    if (out.leaves.size() <= id / 64) out.leaves.resize(id / 64 + 1, 0);
    out.leaves[id / 64] |= std::uint64_t{1} << (id % 64);
  };

  struct Node {
    std::size_t lo, hi, col;
  };
  // A node's id is its position in this queue; ids are needed only while building.
  std::vector<Node> queue{{0, keys.size(), 0}};
  // The queue grows while it is walked, which yields breadth-first ids. The node is copied out
  // because push_back may move the queue's storage.
  for (std::size_t id = 0; id < queue.size(); ++id) {
    auto [lo, hi, col] = queue[id];
    if (lo < hi && keys[lo].size() == col) {
      setLeaf(id);
      ++lo;
    }
    // One label and one 0 bit per distinct next byte, then a 1 bit closes the node. The keys "ab"
    // and "ac" give the labels "abc" and the bits 01 001 1 1: the root, the node after "a", and
    // two leaves without children. With no keys at all the root still gets its 1 bit.
    for (std::size_t i = lo; i < hi;) {
      const char c = keys[i][col];
      std::size_t j = i;
      while (j < hi && keys[j][col] == c) ++j;
      out.labels.push_back(c);
      appendBit(false);
      queue.push_back({i, j, col + 1});
      i = j;
    }
    appendBit(true);
  }
  return out;
}

// Builds the two lookup tables, the count of ones before each word and the position of every 1
// bit, and checks that the parts agree. Because edges number one less than nodes, each child id
// that childOf computes is an existing node, and each edge has a label.
Result<DomainMatcher> DomainMatcher::load(DomainSetData data) {
  DomainMatcher m;
  m.data_ = std::move(data);
  const auto& words = m.data_.bitmap;
  std::uint32_t ones = 0;
  std::size_t lastOne = 0;
  bool any = false;
  for (std::size_t w = 0; w < words.size(); ++w) {
    m.rankOne_.push_back(ones);
    ones += static_cast<std::uint32_t>(std::popcount(words[w]));
    // Clearing the lowest set bit each round visits the ones in ascending order, so entry k of
    // ones_ is the closing bit of node k.
    for (std::uint64_t rest = words[w]; rest != 0; rest &= rest - 1) {
      lastOne = w * 64 + static_cast<std::size_t>(std::countr_zero(rest));
      m.ones_.push_back(static_cast<std::uint32_t>(lastOne));
      any = true;
    }
  }
  if (!any) return errorf("domain set: empty bitmap");
  if (words.size() != lastOne / 64 + 1) return errorf("domain set: bitmap has trailing words");
  // Every node closes with a 1 bit and every edge is a 0 bit; padding after the last node
  // doesn't count.
  const std::size_t zeros = lastOne + 1 - ones;
  if (ones != zeros + 1) {
    return errorf("domain set: %d nodes but %d edges", ones, zeros);
  }
  if (m.data_.labels.size() != zeros) {
    return errorf("domain set: %d labels for %d edges", m.data_.labels.size(), zeros);
  }
  if (!m.data_.leaves.empty()) {
    if (m.data_.leaves.back() == 0) return errorf("domain set: leaf words past the last leaf");
    // The id of the highest set leaf bit. A single word 0b101 has 61 leading zeros, so 63 - 61
    // gives node 2.
    const std::size_t highest = (m.data_.leaves.size() - 1) * 64 + 63 -
                                static_cast<std::size_t>(std::countl_zero(m.data_.leaves.back()));
    if (highest >= ones) return errorf("domain set: leaf %d is not a node", highest);
  }
  return m;
}

bool DomainMatcher::leaf(std::size_t node) const {
  const auto& l = data_.leaves;
  return node / 64 < l.size() && ((l[node / 64] >> (node % 64)) & 1U);
}

// The n-th 0 bit leads to node n, since the root is nobody's child, so the child's id is the
// number of zeros up to and including pos. In 01 001 1 1, pos 3 has one 1 bit up to it, and 4 - 1
// gives node 3. The mask for bit 63 is a separate case because shifting by 64 is undefined.
std::size_t DomainMatcher::childOf(std::size_t pos) const {
  const std::uint64_t mask =
      pos % 64 == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (pos % 64 + 1)) - 1;
  const std::size_t onesUpTo =
      rankOne_[pos / 64] + static_cast<std::size_t>(std::popcount(data_.bitmap[pos / 64] & mask));
  return pos + 1 - onesUpTo;
}

bool DomainMatcher::match(std::string_view name) const {
  const auto key = reverseName(name);
  if (!key || key->empty()) return false;
  std::size_t node = 0;
  for (const char c : *key) {
    bool descended = false;
    for (std::size_t p = firstPos(node); !bit(p); ++p) {
      // One closing 1 bit per earlier node lies before this node's edges, so p - node is the
      // number of zeros before p, which is the label's index.
      const char label = data_.labels[p - node];
      if (label == wildcard) return true;
      if (label == c) {
        node = childOf(p);
        descended = true;
        break;
      }
    }
    if (!descended) return false;
  }
  if (leaf(node)) return true;
  // The wildcard also accepts nothing more: the name ".ir" matches the suffix ".ir" here, while
  // "ir" stops one node earlier and needs a leaf of its own.
  for (std::size_t p = firstPos(node); !bit(p); ++p) {
    if (data_.labels[p - node] == wildcard) return true;
  }
  return false;
}

}  // namespace tv::srs
