/*
 * Checks, on made-up process listings, which processes descendantsInKillOrder picks below a root
 * and in what order, without touching real processes.
 */
#include "guards/proc_tree.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(ProcTree, KillOrderIsBreadthFirstInListingOrder) {
  using L = std::vector<ProcEntry>;
  using P = std::vector<std::uint32_t>;
  // Entries are {pid, parent pid}. In "parents before children", 5 and 3 come first, then 5's
  // child 4, 3's children 6 and 2, and last 4's child 7.
  struct Case {
    std::string name;
    std::uint32_t root;
    L listing;
    P want;
  } cases[] = {
      {"no children", 1, {{2, 7}, {3, 7}}, {}},
      {"siblings keep listing order", 1, {{9, 1}, {4, 1}, {6, 1}}, {9, 4, 6}},
      {"parents before children",
       1,
       {{5, 1}, {3, 1}, {4, 5}, {6, 3}, {7, 4}, {8, 99}, {2, 3}},
       {5, 3, 4, 6, 2, 7}},
      {"child listed before its parent", 1, {{7, 4}, {4, 1}}, {4, 7}},
      {"the root is never among them", 1, {{2, 1}, {1, 2}, {3, 2}}, {2, 3}},
      {"other trees untouched", 10, {{11, 10}, {12, 1}, {13, 12}, {14, 11}}, {11, 14}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(descendantsInKillOrder(c.root, c.listing), c.want) << c.name;
}

}  // namespace
}  // namespace tv
