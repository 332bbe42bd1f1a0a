#include "proxy/clash_secret.h"

#include <gtest/gtest.h>

#include <set>

namespace tv {
namespace {

TEST(ClashSecret, FreshLowerHexOf32RandomBytes) {
  std::set<std::string> seen;
  int counts[16] = {};
  constexpr int kRuns = 200;
  for (int i = 0; i < kRuns; ++i) {
    auto secret = newClashSecret();
    ASSERT_TRUE(secret.ok()) << secret.error().message();
    ASSERT_EQ(secret->size(), 64u);
    for (const char c : *secret) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *secret;
      ++counts[c <= '9' ? c - '0' : c - 'a' + 10];
    }
    seen.insert(*secret);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRuns));
  // 12800 digits, 800 of each expected; a broken source (bytes in a narrow range, a stuck half)
  // lands far outside these bounds, a good one practically never.
  for (int d = 0; d < 16; ++d) {
    EXPECT_GT(counts[d], 600) << d;
    EXPECT_LT(counts[d], 1000) << d;
  }
}

}  // namespace
}  // namespace tv
