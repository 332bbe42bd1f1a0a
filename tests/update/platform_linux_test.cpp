// The private folder of the update's downloads on Linux: kept for the process so a retry can
// resume, but only while it is still the program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/fs.h"
#include "support/test_util.h"
#include "update/cleanup.h"
#include "update/platform.h"

namespace tv {
namespace {

bool isPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

TEST(UpdateTempDirLinux, IsMadeAgainWhenNoLongerPrivate) {
  test::TempDir tmp;
  test::ScopedEnv env("TMPDIR", tmp.path());
  test::TempDir elsewhere;  // where a planted link points: 0700 and ours, yet not the folder made
  ASSERT_EQ(chmod(elsewhere.path().c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;  // empty: left alone
    bool needsRoot = false;
  } cases[] = {
      {"left alone is kept", {}},
      {"removed", [](const std::string& d) { std::filesystem::remove_all(d); }},
      {"opened to others", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0755), 0); }},
      {"group may enter", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0710), 0); }},
      {"sticky bit", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 01700), 0); }},
      {"replaced by a link to a folder",
       [&](const std::string& d) {
         std::filesystem::remove_all(d);
         ASSERT_EQ(symlink(elsewhere.path().c_str(), d.c_str()), 0);
       }},
      {"replaced by a file",
       [](const std::string& d) {
         std::filesystem::remove_all(d);
         ASSERT_TRUE(writeFileAtomic(d, "x"));
       }},
      {"given to another user",
       [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0); }, true},
  };
  // The first call may return a folder an earlier test of this process made elsewhere; from here
  // on every folder is made below tmp.
  auto first = updateTempDir();
  ASSERT_TRUE(first) << first.error().message();
  std::filesystem::remove_all(*first);
  auto made = updateTempDir();
  ASSERT_TRUE(made) << made.error().message();
  std::string dir = *made;
  for (const auto& c : cases) {
    if (c.needsRoot && geteuid() != 0) {
      continue;  // only root can hand a folder to another user
    }
    ASSERT_TRUE(isPrivateFolder(dir)) << c.name;
    if (c.spoil) c.spoil(dir);
    auto again = updateTempDir();
    ASSERT_TRUE(again) << c.name << ": " << again.error().message();
    if (!c.spoil) {
      EXPECT_EQ(*again, dir) << c.name;
      continue;
    }
    EXPECT_NE(*again, dir) << c.name;
    EXPECT_EQ(parentDir(*again), tmp.path()) << c.name;
    EXPECT_TRUE(isPrivateFolder(*again)) << c.name;
    dir = *again;
  }
}

// The start-up clean-up takes what earlier runs left, and nothing of a run that is still going: a
// second instance, or the new build relaunched while the old one finishes, would otherwise pull a
// download out from under it.
TEST(UpdateTempDirLinux, StartUpCleanUpSparesTheFolderOfARunStillGoing) {
  test::TempDir tmp;
  test::ScopedEnv env("TMPDIR", tmp.path());
  auto first = updateTempDir();  // may be a folder an earlier test of this process made elsewhere
  ASSERT_TRUE(first) << first.error().message();
  std::filesystem::remove_all(*first);
  auto inUse = updateTempDir();
  ASSERT_TRUE(inUse) << inUse.error().message();
  ASSERT_EQ(parentDir(*inUse), tmp.path());
  const std::string download = joinPath(*inUse, "tarvelin-68.deb.part");
  ASSERT_TRUE(writeFileAtomic(download, "half a package"));

  // A folder of a run that ended, and what lies beside it that is none of ours.
  const std::string left = tmp.file("tarvelin-update-Ab12Cd");
  ASSERT_TRUE(std::filesystem::create_directory(left));
  ASSERT_TRUE(writeFileAtomic(joinPath(left, "tarvelin-68.part"), "old"));
  const std::string other = tmp.file("other-program");
  ASSERT_TRUE(std::filesystem::create_directory(other));
  const std::string link = tmp.file("tarvelin-update-link");
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);

  cleanupOldExe();

  EXPECT_EQ(test::slurp(download), "half a package");
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::is_directory(other));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // The folder is still the one the run uses.
  auto again = updateTempDir();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *inUse);
}

}  // namespace
}  // namespace tv
