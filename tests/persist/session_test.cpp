#include "persist/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "base/fs.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Each test gets its own configuration folder (so its own work folder) and its own state folder
// (so its own key).
class SessionTest : public ::testing::Test {
 protected:
  test::TempDir config;
  test::TempDir state;
  test::ScopedEnv configEnv{"XDG_CONFIG_HOME", config.path()};
  test::ScopedEnv stateEnv{"XDG_STATE_HOME", state.path()};

  std::string sessionFile() const { return config.path() + "/Tarvelin/session.dat"; }
  std::string keyFile() const { return state.path() + "/tarvelin/session.key"; }

  std::string readSession() const {
    auto data = readFile(sessionFile());
    return data ? *data : std::string();
  }
  void writeSession(const std::string& bytes) const {
    ASSERT_TRUE(makeDirs(config.path() + "/Tarvelin"));
    ASSERT_TRUE(writeFileAtomic(sessionFile(), bytes, 0600).ok());
  }
};

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

TEST_F(SessionTest, RoundTrip) {
  struct Case {
    std::string user, pass;
  } cases[] = {
      {"ali", "p@ss w0rd"},
      {"user.name", ""},
      {"کاربر", "رمز \"quoted\" \\ <&>"},
      {std::string(300, 'u'), std::string(5000, 'p')},
  };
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
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.find(user), std::string::npos);
  EXPECT_EQ(data.find(pass), std::string::npos);
  EXPECT_EQ(data.find("\"u\""), std::string::npos);
  // Two saves of the same credentials differ (fresh nonce each time).
  saveSession(user, pass);
  EXPECT_NE(readSession(), data);
}

TEST_F(SessionTest, FileAndKeyModes) {
  saveSession("ali", "secret");
  EXPECT_EQ(modeOf(sessionFile()), 0600u);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  EXPECT_EQ(modeOf(state.path() + "/tarvelin"), 0700u);
  EXPECT_EQ(fileSize(keyFile()), std::optional<std::uint64_t>(32));
  // The key is kept outside the work folder.
  EXPECT_FALSE(fileExists(config.path() + "/Tarvelin/session.key"));
  // A later save keeps both key and modes.
  auto key = readFile(keyFile());
  ASSERT_TRUE(key.ok());
  saveSession("ali", "other");
  EXPECT_EQ(modeOf(sessionFile()), 0600u);
  EXPECT_EQ(*readFile(keyFile()), *key);
}

TEST_F(SessionTest, DefaultKeyFolderUnderHome) {
  test::TempDir home;
  test::ScopedEnv homeEnv("HOME", home.path());
  test::ScopedEnv relative("XDG_STATE_HOME", "relative/ignored");
  saveSession("ali", "secret");
  EXPECT_EQ(modeOf(home.path() + "/.local/state/tarvelin/session.key"), 0600u);
  EXPECT_EQ(modeOf(home.path() + "/.local/state/tarvelin"), 0700u);
  EXPECT_TRUE(loadSession().found);
}

TEST_F(SessionTest, AnotherKeyCannotDecrypt) {
  saveSession("ali", "secret");
  ASSERT_TRUE(loadSession().found);
  {
    // Another user: the same file, another key folder.
    test::TempDir otherState;
    test::ScopedEnv other("XDG_STATE_HOME", otherState.path());
    EXPECT_FALSE(loadSession().found);
    EXPECT_FALSE(unprotect(readSession()).ok());
    // Once that user has a key of its own, it still cannot open the file.
    ASSERT_TRUE(protect("x").ok());
    EXPECT_FALSE(loadSession().found);
  }
  // Replacing the key (same length, other bytes) also makes the file useless.
  ASSERT_TRUE(writeFileAtomic(keyFile(), std::string(32, '\x42'), 0600).ok());
  EXPECT_FALSE(loadSession().found);
}

TEST_F(SessionTest, UnusableKeyFile) {
  saveSession("ali", "secret");
  ASSERT_TRUE(loadSession().found);
  // A key readable by others is not trusted.
  ASSERT_EQ(chmod(keyFile().c_str(), 0644), 0);
  EXPECT_FALSE(loadSession().found);
  // The next save replaces it with a new private key, and the new file reads again.
  saveSession("ali", "secret2");
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  const SavedSession s = loadSession();
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.password, "secret2");
  // A truncated key likewise.
  ASSERT_TRUE(writeFileAtomic(keyFile(), std::string(31, 'k'), 0600).ok());
  EXPECT_FALSE(loadSession().found);
}

TEST_F(SessionTest, DamagedFiles) {
  saveSession("ali", "secret");
  const std::string good = readSession();
  ASSERT_GT(good.size(), 33u);

  std::mt19937 rng(12345);
  std::string random(200, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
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
      {"one byte of ciphertext changed", flipped},
      {"tag changed", tagFlipped},
      {"magic changed", headerFlipped},
      {"version changed", versionChanged},
      {"plain JSON", R"({"u":"ali","p":"secret"})"},
      {"extra byte", good + "x"},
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

TEST_F(SessionTest, LoadNeverCreatesAKey) {
  writeSession("whatever");
  EXPECT_FALSE(loadSession().found);
  EXPECT_FALSE(fileExists(keyFile()));
}

TEST_F(SessionTest, FailedEncryptionKeepsTheEarlierFile) {
  saveSession("ali", "first");
  const std::string before = readSession();
  // The key folder can no longer be made: it is taken by a plain file.
  test::TempDir blocked;
  { std::ofstream(blocked.path() + "/tarvelin") << "not a folder"; }
  test::ScopedEnv env("XDG_STATE_HOME", blocked.path());
  saveSession("bob", "second");
  EXPECT_EQ(readSession(), before);
}

TEST_F(SessionTest, ProtectRoundTripOfBinaryBytes) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (const std::string& in : {std::string(), std::string("a"), bytes}) {
    auto sealed = protect(in);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->size(), in.size() + 33);
    auto plain = unprotect(*sealed);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, in);
  }
}

}  // namespace
}  // namespace tv
