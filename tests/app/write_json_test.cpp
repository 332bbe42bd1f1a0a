/*
 * Calls writeJSON on a bare HttpResponse and checks the status, the single Content-Type header and
 * the exact body, including the escaped >.
 */
#include <gtest/gtest.h>

#include "app/routes.h"

namespace tv {
namespace {

TEST(WriteJSON, SetsTypeStatusAndTrailingLineFeed) {
  net::HttpResponse w;
  writeJSON(w, 401, {{"error", "x>y"}});
  EXPECT_EQ(w.status, 401);
  ASSERT_EQ(w.headers.size(), 1u);
  EXPECT_EQ(w.headers[0].first, "Content-Type");
  EXPECT_EQ(w.headers[0].second, "application/json; charset=utf-8");
  EXPECT_EQ(w.body, "{\"error\":\"x\\u003ey\"}\n");
}

}  // namespace
}  // namespace tv
