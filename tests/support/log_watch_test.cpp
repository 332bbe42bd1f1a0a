#include "support/log_watch.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(LogWatch, SeesWhatFollowsItsMarker) {
  logf("before");
  test::LogWatch log;
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
  logf("one %d", 1);
  logf("two");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"one 1", "two"}));
}

// A watch whose marker has been pushed out of the ring cannot report "no lines".
TEST(LogWatch, FailsOnceTheMarkerLeftTheRing) {
  test::LogWatch log;
  for (std::size_t i = 0; i < LogRing::capacity; ++i) logf("line %d", static_cast<int>(i));
  EXPECT_NONFATAL_FAILURE((void)log.messages(), "marker has left the ring");
}

}  // namespace
}  // namespace tv
