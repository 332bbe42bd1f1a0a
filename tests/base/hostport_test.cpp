/*
 * Checks that an address splits into host and port, with brackets removed and either part allowed
 * to be empty, while a bare IPv6 address or a misplaced bracket gives nothing.
 */
#include "base/hostport.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(HostPort, Split) {
  using HP = std::pair<std::string, std::string>;
  const std::pair<const char*, std::optional<HP>> cases[] = {
      {"a:1", HP{"a", "1"}},   {"[::1]:443", HP{"::1", "443"}},
      {":80", HP{"", "80"}},   {"a:", HP{"a", ""}},
      {"a", std::nullopt},     {"::1", std::nullopt},
      {"[::1]", std::nullopt}, {"[::1]:1:2", std::nullopt},
      {"a]:1", std::nullopt},  {"[a]b:1", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(splitHostPort(in), out) << in;
}

}  // namespace
}  // namespace tv
