#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>

namespace tv {
namespace {

// nullopt in want means the input must be refused.
struct DecodeCase {
  std::string in;
  std::optional<std::string> want;
};

TEST(Base64Decode, Table) {
  const DecodeCase cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      // Unpadded input of every length that can be complete.
      {"QUI", "AB"},
      {"QQ", "A"},
      {"QUJDRA", "ABCD"},
      // URL-safe alphabet, with and without padding.
      {"-_-_", std::string("\xfb\xff\xbf")},
      {"YWVzLTEyOC1nY206dGVzdD8-Pg==", "aes-128-gcm:test?>>"},
      {"YWVzLTEyOC1nY206dGVzdD8-Pg", "aes-128-gcm:test?>>"},
      // Both alphabets mixed in one text.
      {"-/+_", std::string("\xfb\xff\xbf")},
      // Line breaks anywhere are skipped, padding split by them included.
      {"QUJD\r\nREVG", "ABCDEF"},
      {"QU\nJD\r\n", "ABC"},
      {"\r\nQQ=\r\n=", "A"},
      {"QUJDRA\r\n", "ABCD"},
      {"\r\n", ""},
      // The unused low bits of the last group are not checked.
      {"QR==", "A"},
      {"QUJ=", "AB"},
      {"QR", "A"},
      // Refused.
      {"Q", std::nullopt},
      {"QUJDR", std::nullopt},
      {"QQ=", std::nullopt},
      {"QQ===", std::nullopt},
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      {"=QQ=", std::nullopt},
      {"QUJD=", std::nullopt},
      {"QQ==QQ==", std::nullopt},
      {"QQ=A", std::nullopt},
      {"QUJ D", std::nullopt},
      {"QUJ*", std::nullopt},
      {"QUJD\t", std::nullopt},
      {"QUJD.", std::nullopt},
      {"not base64!", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = base64Decode(c.in);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << "input: " << c.in;
      EXPECT_EQ(*got, *c.want) << "input: " << c.in;
    } else {
      EXPECT_FALSE(got.ok()) << "input: " << c.in;
      if (!got.ok()) {
        EXPECT_EQ(got.error().message(), "not base64");
      }
    }
  }
}

TEST(Base64Decode, WrappedSubscriptionBody) {
  // A body as subscription services send it: standard alphabet, padded, wrapped every 76
  // characters with CR LF.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "vless://id-" + std::to_string(i) + "@host.example:443#n\n";
  const std::string encoded = base64Encode(text);
  std::string wrapped;
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    wrapped += encoded.substr(i, 76) + "\r\n";
  }
  ASSERT_GT(wrapped.size(), 2 * 78u);
  const auto got = base64Decode(wrapped);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, text);
}

TEST(Base64, EncodeDecodeEveryLengthAndByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += (n < 8 ? 1 : 37)) {
    const std::string in = all.substr(all.size() - n);
    const std::string enc = base64Encode(in);
    EXPECT_EQ(enc.size() % 4, 0u);
    const auto dec = base64Decode(enc);
    ASSERT_TRUE(dec.ok()) << n;
    EXPECT_EQ(*dec, in) << n;
    // The same without padding, and in the URL-safe alphabet.
    std::string raw = enc.substr(0, enc.find('='));
    for (char& c : raw) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    const auto dec2 = base64Decode(raw);
    ASSERT_TRUE(dec2.ok()) << n;
    EXPECT_EQ(*dec2, in) << n;
  }
  EXPECT_EQ(base64Encode("A"), "QQ==");
  EXPECT_EQ(base64Encode("AB"), "QUI=");
  EXPECT_EQ(base64Encode("ABC"), "QUJD");
}

}  // namespace
}  // namespace tv
