// The Linux sealing: the key file, its folder and their modes, other keys and damaged keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.h"
#include "persist/session_fixture.h"

namespace tv {
namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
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

TEST_F(SessionTest, SealedFormIsHeaderNonceCiphertextTag) {
  for (const std::string& in : {std::string(), std::string("a"), std::string(300, 'x')}) {
    auto sealed = protect(in);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->size(), in.size() + 33);
    EXPECT_EQ(sealed->substr(0, 5), std::string("TVSS\x01"));
  }
}

// Every byte of the sealed form is authenticated, the length included.
TEST_F(SessionTest, ChangedOrExtraBytesAreRefused) {
  saveSession("ali", "secret");
  const std::string good = readSession();
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  for (const std::string& bytes : {flipped, good + "x"}) {
    writeSession(bytes);
    EXPECT_FALSE(loadSession().found);
  }
}

}  // namespace
}  // namespace tv
