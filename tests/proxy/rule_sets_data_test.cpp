// The two bypass rule sets the program carries: compiled from data/rules/ at build time and
// embedded as "geositeIR" and "geoipIR".
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "base/embedded.h"
#include "base/fs.h"
#include "proxy/rule_lists.h"
#include "proxy/ruleset.h"
#include "support/built.h"
#include "support/test_util.h"

// Holds the embedded rule sets against the text lists in the source tree. One test recompiles the
// lists and compares the result byte for byte, two decode the embedded bytes into a Rule and query
// it with names and addresses, and the last feeds the compiler input it must refuse. Expected
// answers are partly fixed tables and partly worked out from the lists, parsed afresh. The tests
// share no state, and compiler output goes to a temporary folder.
extern char** environ;

namespace tv::srs {
namespace {

std::string listText(const std::string& name) {
  auto text = readFile(test::sourceDir() + "/data/rules/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : std::string();
}

// Exit code of the compiler run with args; -1 when it did not exit normally.
int runCompiler(const std::vector<std::string>& args) {
  std::vector<std::string> all{test::srsCompileBin()};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers refer to the strings inside all, which must therefore stay alive and unchanged
  // until the spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A function that returns a value cannot use ASSERT_ macros, so each failure is recorded with
// EXPECT_ and an empty Rule comes back.
Rule onlyRule(std::string_view embeddedName) {
  const auto bytes = payloadFiles.find(embeddedName);
  EXPECT_TRUE(bytes) << embeddedName;
  if (!bytes) return {};
  EXPECT_EQ(bytes->substr(0, 4), std::string("SRS\x01"));
  auto set = decodeRuleSet(*bytes);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a good result.
  EXPECT_TRUE(set) << set.error().message();
  if (!set) return {};
  EXPECT_EQ(set->version, 1);
  EXPECT_EQ(set->rules.size(), 1u);
  if (set->rules.size() != 1) return {};
  EXPECT_FALSE(set->rules[0].invert);
  return std::move(set->rules[0]);
}

std::vector<std::string> listedNames() {
  auto tlds = parseNameList(listText("ir-tlds-psl.txt"), "ir-tlds-psl.txt");
  auto domains = parseNameList(listText("ir-domains.txt"), "ir-domains.txt");
  EXPECT_TRUE(tlds && domains);
  std::vector<std::string> all = tlds ? *tlds : std::vector<std::string>{};
  if (domains) all.insert(all.end(), domains->begin(), domains->end());
  return all;
}

// The address one before (step -1) or after (+1) raw; none past either end of the family.
std::optional<std::string> neighbour(std::string raw, int step) {
  const unsigned char wrapFrom = step > 0 ? 0xFF : 0x00;
  for (std::size_t i = raw.size(); i-- > 0;) {
    auto& b = reinterpret_cast<unsigned char&>(raw[i]);
    // Must be read before b changes, since the wrapped value no longer shows the carry.
    const bool carry = b == wrapFrom;
    b = static_cast<unsigned char>(b + step);
    if (!carry) return raw;
  }
  return std::nullopt;
}

TEST(BypassRuleSets, EmbeddedFilesAreTheCompiledLists) {
  test::TempDir dir;
  const std::string rules = test::sourceDir() + "/data/rules";
  ASSERT_EQ(runCompiler({"-o", dir.file("site.srs"), "--names", rules + "/ir-tlds-psl.txt",
                         "--names", rules + "/ir-domains.txt"}),
            0);
  ASSERT_EQ(runCompiler({"-o", dir.file("ip.srs"), "--ranges", rules + "/ir-ipv4-ranges.txt",
                         "--cidrs", rules + "/ir-ipv4-cidr.txt"}),
            0);
  const auto site = readFile(dir.file("site.srs"));
  const auto ip = readFile(dir.file("ip.srs"));
  ASSERT_TRUE(site && ip);
  // Byte equality needs reproducible output: anything that varies between runs, such as the output
  // path, would fail here.
  EXPECT_EQ(payloadFiles.find("geositeIR"), std::optional<std::string_view>(*site));
  EXPECT_EQ(payloadFiles.find("geoipIR"), std::optional<std::string_view>(*ip));
}

TEST(BypassRuleSets, SiteSetMatchesIranianNames) {
  const Rule rule = onlyRule("geositeIR");
  ASSERT_TRUE(rule.domain);
  EXPECT_FALSE(rule.ipRanges);
  EXPECT_TRUE(rule.domainKeywords.empty());

  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"example.ir", true},      {"sub.bank-example.ir", true},  {"ir", true},
      {"WWW.Example.IR", true},  {"aparat.com", true},           {"cdn.aparat.com", true},
      {"xn--mgba3a4f16a", true}, {"shop.xn--mgba3a4fra", true},  {"example.com", false},
      {"notaparat.com", false},  {"aparat.com.evil.net", false}, {"ir.example.com", false},
      {"iran", false},           {"xn--mgba3a4f16a.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rule.matchesName(c.name), c.want) << c.name;

  // Every listed name is a suffix: the name itself and its subdomains, nothing that merely ends
  // in the same letters.
  const auto names = listedNames();
  // With empty lists the loops below would check nothing and still pass.
  ASSERT_GT(names.size(), 300u);
  // States the suffix rule a second time, independently of matchesName, to supply the expected
  // answers.
  auto listed = [&](const std::string& q) {
    for (const auto& n : names) {
      if (q == n || q.ends_with("." + n)) return true;
    }
    return false;
  };
  for (const auto& n : names) {
    EXPECT_TRUE(rule.matchesName(n)) << n;
    EXPECT_TRUE(rule.matchesName("www." + n)) << n;
    // The answer is not simply false: an x in front of a name below a listed "ir" still gives a
    // name below "ir", while "xaparat.com" matches only if another entry covers it.
    EXPECT_EQ(rule.matchesName("x" + n), listed("x" + n)) << n;
    EXPECT_EQ(rule.matchesName(n + ".example"), listed(n + ".example")) << n;
  }
}

TEST(BypassRuleSets, AddressSetMatchesIranianRanges) {
  const Rule rule = onlyRule("geoipIR");
  EXPECT_FALSE(rule.domain);
  ASSERT_TRUE(rule.ipRanges);

  // Both lists describe the same addresses; the file holds them merged.
  auto ranges = parseRangeList(listText("ir-ipv4-ranges.txt"), "ir-ipv4-ranges.txt");
  auto cidrs = parseCIDRList(listText("ir-ipv4-cidr.txt"), "ir-ipv4-cidr.txt");
  ASSERT_TRUE(ranges && cidrs);
  auto fromRanges = normalizeRanges(*ranges);
  auto fromCIDRs = normalizeRanges(*cidrs);
  ASSERT_TRUE(fromRanges && fromCIDRs);
  EXPECT_EQ(fromRanges->size(), ranges->size());  // the range list is merged already
  EXPECT_EQ(*fromRanges, *fromCIDRs);
  EXPECT_EQ(*rule.ipRanges, *fromRanges);

  for (const std::string a : {"2.144.1.1", "2.144.0.0", "2.147.255.255", "5.62.60.178"}) {
    EXPECT_TRUE(rule.matchesAddress(a)) << a;
  }
  for (const std::string a : {"1.1.1.1", "2.143.255.255", "2.148.0.0", "8.8.8.8", "2001:db8::1"}) {
    EXPECT_FALSE(rule.matchesAddress(a)) << a;
  }
  // The ends of every range, and the addresses just outside (merged ranges never touch).
  for (const auto& r : *rule.ipRanges) {
    EXPECT_TRUE(rule.matchesAddress(formatAddress(r.first)));
    EXPECT_TRUE(rule.matchesAddress(formatAddress(r.last)));
    if (auto before = neighbour(r.first, -1)) {
      EXPECT_FALSE(rule.matchesAddress(formatAddress(*before))) << formatAddress(*before);
    }
    if (auto after = neighbour(r.last, +1)) {
      EXPECT_FALSE(rule.matchesAddress(formatAddress(*after))) << formatAddress(*after);
    }
  }
}

TEST(BypassRuleSets, CompilerStopsOnBrokenInput) {
  test::TempDir dir;
  // The good first line shows that one bad entry fails the whole run instead of being skipped.
  ASSERT_TRUE(writeFileAtomic(dir.file("names.txt"), "ok.ir\nbad_name!.ir\n"));
  ASSERT_TRUE(writeFileAtomic(dir.file("ranges.txt"), "1.0.0.0-1.0.0.255\n1.0.1.0\n"));
  ASSERT_TRUE(writeFileAtomic(dir.file("empty.txt"), "# nothing\n"));
  const std::string out = dir.file("out.srs");
  const std::vector<std::vector<std::string>> cases = {
      {"-o", out, "--names", dir.file("names.txt")},
      {"-o", out, "--ranges", dir.file("ranges.txt")},
      {"-o", out, "--cidrs", dir.file("ranges.txt")},
      {"-o", out, "--names", dir.file("missing.txt")},
      {"-o", out, "--names", dir.file("empty.txt")},
      {"-o", out, "--bogus", dir.file("empty.txt")},
      {"--names", dir.file("empty.txt")},
      {"-o"},
  };
  for (const auto& args : cases) {
    // Exactly 1 is required, so a crash, which runCompiler reports as -1, does not pass for a
    // refusal.
    EXPECT_EQ(runCompiler(args), 1) << ::testing::PrintToString(args);
    // The cases share this path, so a file left by one would fail the later ones too.
    EXPECT_FALSE(fileExists(out)) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace tv::srs
