#include "base/base64.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Base64, LenientDecoding) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: not base64
  } cases[] = {
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"aGVsbG8gd29ybGQ", "hello world"},           // unpadded
      {"aGVs\r\nbG8g\r\nd29y\nbGQ=", "hello world"},  // wrapped with CR LF
      {"-_-_", "\xfb\xff\xbf"},                      // URL-safe alphabet
      {"+/+/", "\xfb\xff\xbf"},
      {"aGk", "hi"},
      {"aGl=", "hi"},  // unused low bits are not checked
      {"", ""},
      {"a", nullptr},
      {"aGk=a", nullptr},
      {"aG=k", nullptr},
      {"vless://x", nullptr},
      {"aGVsbG8gd29ybGQ==", nullptr},
  };
  for (const auto& c : cases) {
    auto got = base64Decode(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), "not base64");
    }
  }
}

TEST(Base64, EncodeRoundTrip) {
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\x00\xff\x10"}) {
    auto d = base64Decode(base64Encode(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(base64Encode("hi"), "aGk=");
}

}  // namespace
}  // namespace tv
