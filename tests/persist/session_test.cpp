/*
 * Drives the saved sign-in through save, load and clear, and calls protect and unprotect directly
 * to read or forge the sealed payload beneath them. The fixture gives each test new folders, so a
 * test about damage first saves a good file and then alters copies of its bytes. A refusal shows
 * as loadSession returning found as false, never as an error the caller has to handle.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/fs.h"
#include "persist/session_fixture.h"

namespace tv {
namespace {

TEST_F(SessionTest, RoundTrip) {
  struct Case {
    std::string user, pass;
  } cases[] = {
      {"ali", "p@ss w0rd"},
      {"user.name", ""},
      {"کاربر", "رمز \"quoted\" \\ <&>"},
      {std::string(300, 'u'), std::string(5000, 'p')},
  };
  // The cases share one folder, so each save also has to replace the file of the case before it.
  // An empty password still counts as a saved sign-in.
  for (const auto& c : cases) {
    saveSession(c.user, c.pass);
    const SavedSession s = loadSession();
    EXPECT_TRUE(s.found) << c.user;
    EXPECT_EQ(s.username, c.user);
    EXPECT_EQ(s.password, c.pass);
  }
}

TEST_F(SessionTest, PayloadIsCompactJsonUserFirst) {
  saveSession("ali", "secret");
  auto plain = unprotect(readSession());
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, R"({"u":"ali","p":"secret"})");
}

TEST_F(SessionTest, FileHidesTheCredentials) {
  const std::string user = "readable-user-name";
  const std::string pass = "readable-password";
  saveSession(user, pass);
  const std::string data = readSession();
  // readSession gives an empty string when the file can't be read, and the three searches below
  // would all pass on that.
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.find(user), std::string::npos);
  EXPECT_EQ(data.find(pass), std::string::npos);
  EXPECT_EQ(data.find("\"u\""), std::string::npos);
  // Two saves of the same credentials differ (fresh nonce each time).
  saveSession(user, pass);
  EXPECT_NE(readSession(), data);
}

TEST_F(SessionTest, DamagedFiles) {
  saveSession("ali", "secret");
  const std::string good = readSession();
  // On Linux sealing adds 33 bytes, so this 24-byte payload gives 57. The bound keeps the fixed
  // offsets and lengths used below inside the string.
  ASSERT_GT(good.size(), 33u);

  std::mt19937 rng(12345);
  std::string random(200, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string tagFlipped = good;
  tagFlipped.back() ^= 0x80;
  std::string headerFlipped = good;
  headerFlipped[0] ^= 0x20;
  std::string versionChanged = good;
  versionChanged[4] = 2;

  struct Case {
    std::string what, bytes;
  } cases[] = {
      {"empty", ""},
      {"random bytes", random},
      {"random bytes behind the right header", good.substr(0, 5) + random},
      {"truncated by one byte", good.substr(0, good.size() - 1)},
      {"truncated to the header", good.substr(0, 17)},
      {"tag changed", tagFlipped},
      {"magic changed", headerFlipped},
      {"version changed", versionChanged},
      {"plain JSON", R"({"u":"ali","p":"secret"})"},
  };
  for (const auto& c : cases) {
    writeSession(c.bytes);
    const SavedSession s = loadSession();
    EXPECT_FALSE(s.found) << c.what;
    EXPECT_TRUE(s.username.empty()) << c.what;
  }
  // The intact file still reads.
  writeSession(good);
  EXPECT_TRUE(loadSession().found);
}

// Each payload is sealed by protect, so it opens without error and the reading of its JSON decides
// the result. A missing or null password reads as empty, but a number there rejects the whole
// sign-in, user name included.
TEST_F(SessionTest, PayloadsWithoutUserName) {
  struct Case {
    std::string payload;
    bool found;
    std::string user = {}, pass = {};
  } cases[] = {
      {R"({"u":"","p":"secret"})", false},
      {R"({"p":"secret"})", false},
      {R"({"u":null,"p":"x"})", false},
      {R"({"u":5,"p":"x"})", false},
      {R"({"u":"ali","p":5})", false},
      {R"(["ali","secret"])", false},
      {R"(not json)", false},
      {"", false},
      {R"({"u":"ali"})", true, "ali", ""},
      {R"({"u":"ali","p":null})", true, "ali", ""},
      {R"({"p":"pw","u":"ali","x":1})", true, "ali", "pw"},
  };
  for (const auto& c : cases) {
    auto sealed = protect(c.payload);
    ASSERT_TRUE(sealed.ok());
    writeSession(*sealed);
    const SavedSession s = loadSession();
    EXPECT_EQ(s.found, c.found) << c.payload;
    EXPECT_EQ(s.username, c.user) << c.payload;
    EXPECT_EQ(s.password, c.pass) << c.payload;
  }
}

TEST_F(SessionTest, ClearRemovesAndMissingIsNoError) {
  saveSession("ali", "secret");
  ASSERT_TRUE(fileExists(sessionFile()));
  clearSession();
  EXPECT_FALSE(fileExists(sessionFile()));
  EXPECT_FALSE(loadSession().found);
  clearSession();  // nothing there: no crash, nothing created
  EXPECT_FALSE(fileExists(sessionFile()));
  // A missing file and a missing key are simply no saved sign-in.
  EXPECT_FALSE(loadSession().found);
}

TEST_F(SessionTest, ProtectRoundTripOfBinaryBytes) {
  std::string bytes;
  // The counter is an int because an 8-bit one could not reach 256. Byte 0 comes first, so sealing
  // that stopped at a NUL would lose everything.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (const std::string& in : {std::string(), std::string("a"), bytes}) {
    auto sealed = protect(in);
    ASSERT_TRUE(sealed.ok());
    auto plain = unprotect(*sealed);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, in);
  }
}

}  // namespace
}  // namespace tv
