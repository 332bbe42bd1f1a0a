/*
 * Tests the binary rule set format from both sides. Rules are encoded and decoded again to check
 * matching, and the encoder's output is compared with a hand-written body. The trie behind domain
 * matching is also compared with a plain string search over random sets, and range merging is
 * tested by itself. Damaged files are made by changing the hand-written body and compressing it
 * again, so the decoder gets past decompression and has to find the fault in the content.
 */
#include "proxy/ruleset.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace tv::srs {
namespace {

// "01 0a ff" -> the three bytes.
std::string hex(std::string_view text) {
  std::string out;
  // Holds the first digit of a pair, or -1 while none is waiting. For "0a" it becomes 0, then the
  // second digit gives 0 * 16 + 10 and it goes back to -1. An unpaired last digit is dropped.
  int hi = -1;
  for (const char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Inflates what follows the four header bytes (magic and version). The input must have at least
// those four bytes, or the size passed to zlib would wrap around.
std::string zlibBody(std::string_view file) {
  // uncompress needs room for the full result in advance, so a body over 1 MiB would fail the
  // check below.
  std::string out(1 << 20, '\0');
  // Capacity on the way in, actual length on the way out; the resize below depends on the second
  // meaning.
  uLongf n = out.size();
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                            reinterpret_cast<const Bytef*>(file.data() + 4), file.size() - 4);
  EXPECT_EQ(rc, Z_OK);
  out.resize(n);
  return out;
}

// Wraps any body, valid or not, in a correct header and zlib stream. The version can be set
// separately to test that byte alone.
std::string fileWithBody(std::string_view body, char version = 1) {
  // An upper bound for the compressed size. compress2 replaces it with the real length, and the
  // resize cuts off the unused tail, which would otherwise count as data after the stream.
  uLongf n = compressBound(body.size());
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(body.data()),
            body.size(), 9);
  z.resize(n);
  return std::string("SRS") + version + z;
}

// Dereferences both results unchecked, so it takes valid address literals only. It does not check
// order or family, which lets tests build reversed ranges with it.
IPRange range(std::string_view a, std::string_view b) {
  return {*parseAddress(a), *parseAddress(b)};
}

std::string show(const std::vector<IPRange>& rs) {
  std::string out;
  for (const auto& r : rs) out += formatAddress(r.first) + "-" + formatAddress(r.last) + " ";
  return out;
}

// One rule: domain_suffix "ir" and 2.144.0.0/14, the layout every reader of the format knows.
constexpr std::string_view knownBody =
    "01 00"
    "02 00 01 0000000000000014 01 00000000000001AA 04 72692E0D"
    "06 01 0000000000000001 04 02900000 04 0293FFFF"
    "FF 00";

TEST(RuleSetFormat, EncodesTheKnownLayout) {
  RuleSource src;
  src.domainSuffixes = {"ir"};
  src.ipRanges = {range("2.144.0.0", "2.147.255.255")};
  // The braces form a view of one element over src, which stays owned by the test.
  auto file = encodeRuleSet({&src, 1});
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_GE(file->size(), 6u);
  // Three magic bytes and the version, followed by the two header bytes of a zlib stream at its
  // highest compression level.
  EXPECT_EQ(file->substr(0, 6), std::string("SRS\x01\x78\xDA"));
  // The inflated bodies are compared because compressed bytes may differ between zlib builds while
  // the content is the same.
  EXPECT_EQ(zlibBody(*file), hex(knownBody));
}

TEST(RuleSetFormat, DecodesAndMatches) {
  RuleSource src;
  src.domains = {"exact.example"};
  // The three forms a suffix can take: mixed case, which must match in lower case; a leading dot,
  // which excludes the name itself; and a punycode label without a dot.
  src.domainSuffixes = {"Suffix.example", ".sub.example", "xn--mgba3a4fra"};
  src.domainKeywords = {"keyword"};
  src.ipRanges = {range("10.0.0.0", "10.0.0.255"), range("2001:db8::", "2001:db8::ffff")};
  auto file = encodeRuleSet({&src, 1});
  ASSERT_TRUE(file) << file.error().message();
  auto set = decodeRuleSet(*file);
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->rules.size(), 1u);
  const Rule& rule = set->rules[0];
  EXPECT_FALSE(rule.invert);
  EXPECT_EQ(rule.domainKeywords, src.domainKeywords);

  // "xsuffix.example" fails for want of a label boundary and "sub.example" because its suffix
  // starts with a dot. A keyword matches anywhere in the name. A trailing dot is not stripped, so
  // "example." finds nothing.
  struct Case {
    std::string name;
    bool want;
  } names[] = {
      {"exact.example", true},
      {"EXACT.example", true},
      {"www.exact.example", false},
      {"suffix.example", true},
      {"a.b.suffix.example", true},
      {"xsuffix.example", false},
      {"sub.example", false},
      {"a.sub.example", true},
      {"xn--mgba3a4fra", true},
      {"x.xn--mgba3a4fra", true},
      {"example", false},
      {"has-keyword.net", true},
      {"", false},
      {"example.", false},
  };
  for (const auto& c : names) EXPECT_EQ(rule.matchesName(c.name), c.want) << c.name;

  // Both ends of a range belong to it, and 2001:db8::1:0 is the first address past ::ffff. An
  // IPv4-mapped IPv6 address is not looked up among the IPv4 ranges, and text that is no address
  // is simply a miss.
  struct AddrCase {
    std::string addr;
    bool want;
  } addrs[] = {
      {"10.0.0.0", true},         {"10.0.0.255", true},      {"9.255.255.255", false},
      {"10.0.1.0", false},        {"2001:db8::1", true},     {"2001:db8::1:0", false},
      {"::ffff:10.0.0.1", false}, {"not an address", false},
  };
  for (const auto& c : addrs) EXPECT_EQ(rule.matchesAddress(c.addr), c.want) << c.addr;
}

// Random sets over a tiny alphabet share prefixes everywhere, which is where a trie goes wrong;
// every name of up to five characters is checked against the plain definition of a match.
TEST(RuleSetFormat, DomainSetAgreesWithPlainMatching) {
  // Collects every string of one to five characters over "a", "b" and ".": 3 + 9 + 27 + 81 + 243 =
  // 363 names, used both as rules and as queries. The empty string only seeds the first layer and
  // is never added.
  std::vector<std::string> all;
  std::vector<std::string> layer{""};
  for (int len = 1; len <= 5; ++len) {
    std::vector<std::string> next;
    for (const auto& s : layer) {
      for (const char c : std::string_view("ab.")) next.push_back(s + c);
    }
    all.insert(all.end(), next.begin(), next.end());
    layer = std::move(next);
  }
  // The reference definition. Calling front() is fine here because no entry drawn from the list
  // above is empty.
  auto plain = [](const std::string& q, const std::vector<std::string>& exact,
                  const std::vector<std::string>& suffixes) {
    for (const auto& d : exact) {
      if (q == d) return true;
    }
    for (const auto& s : suffixes) {
      if (s.front() == '.' ? q.ends_with(s) : (q == s || q.ends_with("." + s))) return true;
    }
    return false;
  };

  // A fixed seed with plain remainders, not a library distribution, gives the same sets on every
  // platform, so a failing round can be repeated.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 150; ++round) {
    // Either list may stay empty and a name may come up twice or in both lists; building the set
    // has to cope with that.
    std::vector<std::string> exact, suffixes;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      std::string s = all[rng() % all.size()];
      // A lone dot is refused by buildDomainSet and would end the test before any matching.
      if (s == ".") s = "a";
      (rng() % 2 ? exact : suffixes).push_back(s);
    }
    auto data = buildDomainSet(exact, suffixes);
    ASSERT_TRUE(data) << data.error().message();
    auto m = DomainMatcher::load(*data);
    ASSERT_TRUE(m) << m.error().message();
    for (const auto& q : all) {
      ASSERT_EQ(m->match(q), plain(q, exact, suffixes))
          << "query " << q << " round " << round << " exact " << ::testing::PrintToString(exact)
          << " suffixes " << ::testing::PrintToString(suffixes);
    }
  }
}

TEST(RuleSetFormat, DomainSetRejectsBadNames) {
  const std::vector<std::string> none;
  // "\xff\xfe" is not valid UTF-8, so it cannot be reversed by code point.
  for (const std::string bad : {"", "a b", "tab\tname", "cr\rname", "\xff\xfe", "."}) {
    EXPECT_FALSE(buildDomainSet(none, std::vector<std::string>{bad})) << bad;
  }
  auto nonAscii = buildDomainSet(none, std::vector<std::string>{"ایران"});
  ASSERT_TRUE(nonAscii);  // reversed by code point, so it still matches itself
  auto m = DomainMatcher::load(*nonAscii);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->match("ایران"));
  EXPECT_TRUE(m->match("x.ایران"));
  EXPECT_FALSE(m->match("ايران"));  // the Arabic yeh is another name
}

TEST(RuleSetFormat, RangesAreSortedAndMerged) {
  struct Case {
    std::string name;
    std::vector<IPRange> in;
    std::vector<IPRange> want;
  } cases[] = {
      {"overlapping",
       {range("1.0.0.5", "1.0.0.20"), range("1.0.0.0", "1.0.0.10")},
       {range("1.0.0.0", "1.0.0.20")}},
      {"neighbours",
       {range("1.0.0.0", "1.0.0.255"), range("1.0.1.0", "1.0.1.255")},
       {range("1.0.0.0", "1.0.1.255")}},
      {"gap of one",
       {range("1.0.0.0", "1.0.0.5"), range("1.0.0.7", "1.0.0.9")},
       {range("1.0.0.0", "1.0.0.5"), range("1.0.0.7", "1.0.0.9")}},
      {"contained",
       {range("1.0.0.0", "1.0.0.255"), range("1.0.0.3", "1.0.0.4")},
       {range("1.0.0.0", "1.0.0.255")}},
      {"last address",
       {range("255.255.255.255", "255.255.255.255"), range("255.255.255.0", "255.255.255.254")},
       {range("255.255.255.0", "255.255.255.255")}},
      {"families apart",
       {range("::", "::1"), range("255.255.255.255", "255.255.255.255"),
        range("9.0.0.0", "9.0.0.0")},
       {range("9.0.0.0", "9.0.0.0"), range("255.255.255.255", "255.255.255.255"),
        range("::", "::1")}},
  };
  for (const auto& c : cases) {
    auto got = normalizeRanges(c.in);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name << ": " << show(*got);
  }
  // These three are errors and are not repaired: ends in reverse order, ends from different
  // families, and an address of five bytes, which is neither 4 nor 16.
  EXPECT_FALSE(normalizeRanges({range("1.0.0.9", "1.0.0.1")}));
  EXPECT_FALSE(normalizeRanges({{*parseAddress("1.0.0.1"), *parseAddress("::1")}}));
  EXPECT_FALSE(normalizeRanges({{"12345", "12345"}}));
}

// Each damaged file names the fault that a decoder must not read past. The first entry is the
// intact layout, so the others fail for their own defect.
TEST(RuleSetFormat, DecoderRejectsDamagedFiles) {
  const std::string good = fileWithBody(hex(knownBody));
  ASSERT_TRUE(decodeRuleSet(good));
  // The domain item of the intact body, reused where the fault lies around it: in the item order
  // or in the missing end.
  const std::string domain = "02 00 01 0000000000000014 01 00000000000001AA 04 72692E0D";
  // The first five rows damage the file around the body, the rest the body itself. Dropping the
  // first two hex digits with substr(2) lets another rule count take their place. The huge count
  // announces 2^40 ranges with bytes for only one, and the varint runs to 12 bytes although 64
  // bits fit in 10.
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"other magic", "SRT" + good.substr(3)},
      {"version 2", fileWithBody(hex(knownBody), 2)},
      {"no stream", "SRS\x01"},
      {"stream cut short", good.substr(0, good.size() - 5)},
      {"data after the stream", good + "x"},
      {"bytes after the last rule", fileWithBody(hex(std::string(knownBody) + "00"))},
      {"two rules announced", fileWithBody(hex("02" + std::string(knownBody).substr(2)))},
      {"logical rule", fileWithBody(hex("01 01 FF 00"))},
      {"items out of order",
       fileWithBody(hex("01 00 06 01 0000000000000000 " + domain + " FF 00"))},
      {"unknown item", fileWithBody(hex("01 00 07 00 FF 00"))},
      {"missing end", fileWithBody(hex("01 00 " + domain))},
      {"label missing",
       fileWithBody(hex("01 00 02 00 01 0000000000000014 01 00000000000001AA 03 72692E FF 00"))},
      {"leaf past the nodes",
       fileWithBody(hex("01 00 02 00 01 0000000000000420 01 00000000000001AA 04 72692E0D FF 00"))},
      {"bit counts",
       fileWithBody(hex("01 00 02 00 01 0000000000000014 01 00000000000001AB 04 72692E0D FF 00"))},
      {"neighbour ranges not merged",
       fileWithBody(hex(
           "01 00 06 01 0000000000000002 04 01000000 04 010000FF 04 01000100 04 010001FF FF 00"))},
      {"overlapping ranges",
       fileWithBody(hex(
           "01 00 06 01 0000000000000002 04 01000000 04 010000FF 04 01000010 04 010001FF FF 00"))},
      {"reversed range",
       fileWithBody(hex("01 00 06 01 0000000000000001 04 01000009 04 01000001 FF 00"))},
      {"address of 5 bytes",
       fileWithBody(hex("01 00 06 01 0000000000000001 05 0100000000 05 0100000000 FF 00"))},
      {"huge range count",
       fileWithBody(hex("01 00 06 01 0000010000000000 04 01000000 04 01000001 FF 00"))},
      {"varint past 64 bits", fileWithBody(hex("FFFFFFFFFFFFFFFFFFFFFF01"))},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRuleSet(c.file)) << c.name;
}

}  // namespace
}  // namespace tv::srs
