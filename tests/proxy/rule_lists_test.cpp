/*
 * Feeds literal texts to the name, range and prefix list parsers and checks the values or the
 * error they return. The second argument is only a label: an error has to begin with it and the
 * number of the bad line. The prefix test prints each packed range end through formatAddress, so a
 * mismatch reads as an address.
 */
#include "proxy/rule_lists.h"

#include <gtest/gtest.h>

namespace tv::srs {
namespace {

// Trimming covers spaces and the CR of CRLF. A leading dot must survive, since it separates
// "subdomains only" from "name and subdomains".
TEST(RuleLists, NamesTakeTheLastColumn) {
  auto names = parseNameList(
      "# comment\n\nExample.IR\r\n  ac.ir  \nایران.ir\txn--mgba3a4f16a.ir\n.sub.example\n",
      "t.txt");
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"example.ir", "ac.ir", "xn--mgba3a4f16a.ir",
                                              ".sub.example"}));
}

TEST(RuleLists, BadEntriesNameTheirLine) {
  struct Case {
    std::string name;
    Result<std::vector<IPRange>> (*parse)(std::string_view, std::string_view);
    std::string text;
    std::string where;
  } cases[] = {
      {"range without dash", parseRangeList, "1.0.0.0-1.0.0.255\n1.0.1.0\n", "r.txt:2:"},
      {"range reversed", parseRangeList, "1.0.0.9-1.0.0.1\n", "r.txt:1:"},
      {"range of two families", parseRangeList, "1.0.0.0-::1\n", "r.txt:1:"},
      {"range with a bad octet", parseRangeList, "\n# x\n1.0.0.0-1.0.0.256\n", "r.txt:3:"},
      {"prefix without length", parseCIDRList, "1.0.0.0\n", "r.txt:1:"},
      {"prefix too long", parseCIDRList, "1.0.0.0/33\n", "r.txt:1:"},
      {"prefix with host bits", parseCIDRList, "10.0.0.0/8\n10.1.0.1/16\n", "r.txt:2:"},
      {"prefix length not a number", parseCIDRList, "1.0.0.0/2x\n", "r.txt:1:"},
      {"prefix length missing", parseCIDRList, "1.0.0.0/\n", "r.txt:1:"},
  };
  for (const auto& c : cases) {
    auto got = c.parse(c.text, "r.txt");
    ASSERT_FALSE(got) << c.name;
    // rfind from position 0 can only match at the start. Blank and comment lines count too, hence
    // "r.txt:3:" for the bad octet.
    EXPECT_EQ(got.error().message().rfind(c.where, 0), 0u)
        << c.name << ": " << got.error().message();
  }
  // The valid first line shows that one bad entry fails the whole list.
  for (const std::string bad : {"a..b", "-x.ir/", "under_score.ir", "trailing.", ".", "ایران"}) {
    EXPECT_FALSE(parseNameList("ok.ir\n" + bad + "\n", "n.txt")) << bad;
  }
}

TEST(RuleLists, PrefixesBecomeRanges) {
  auto got = parseCIDRList("2.144.0.0/14\n0.0.0.0/0\n5.62.60.176/30\n1.2.3.4/32\n2001:db8::/127\n",
                           "c.txt");
  ASSERT_TRUE(got) << got.error().message();
  // A /14 leaves two bits of the second octet free, so 144 runs to 147. Order and overlaps stay as
  // given.
  const std::vector<std::pair<std::string, std::string>> want = {{"2.144.0.0", "2.147.255.255"},
                                                                 {"0.0.0.0", "255.255.255.255"},
                                                                 {"5.62.60.176", "5.62.60.179"},
                                                                 {"1.2.3.4", "1.2.3.4"},
                                                                 {"2001:db8::", "2001:db8::1"}};
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(formatAddress((*got)[i].first), want[i].first);
    EXPECT_EQ(formatAddress((*got)[i].last), want[i].second);
  }
}

}  // namespace
}  // namespace tv::srs
