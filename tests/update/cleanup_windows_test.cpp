#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "update/cleanup.h"
#include "update/platform.h"

namespace tv {
namespace {

// What an earlier update left beside the program and in the temporary folder goes at start;
// files that only look alike, and a folder with a matching name, stay.
TEST(CleanupWindows, RemovesTheLeftoversOfAnEarlierUpdateOnly) {
  const std::string exe = ownExecutablePath();
  ASSERT_FALSE(exe.empty());
  const auto temp = updateTempDir();
  ASSERT_TRUE(temp.ok()) << temp.error().message();
  const std::vector<std::string> leftovers = {
      exe + ".old",
      exe + ".new",
      exe + ".new.part",
      *temp + "Tarvelin-4101.exe",
      *temp + "Tarvelin-4101.exe.gz",
      *temp + "Tarvelin-4101.part",
  };
  const std::vector<std::string> others = {exe + ".bak", *temp + "Tarvelin-4101.txt",
                                           *temp + "Other-4101.exe"};
  const std::string folder = *temp + "Tarvelin-4102.exe";
  for (const auto& path : leftovers) ASSERT_TRUE(writeFileAtomic(path, "x").ok()) << path;
  for (const auto& path : others) ASSERT_TRUE(writeFileAtomic(path, "x").ok()) << path;
  ASSERT_TRUE(makeDirs(folder));

  cleanupOldExe();

  for (const auto& path : leftovers) EXPECT_FALSE(fileExists(path)) << path;
  for (const auto& path : others) {
    EXPECT_TRUE(fileExists(path)) << path;
    removeFile(path);
  }
  EXPECT_TRUE(fileExists(folder));
  std::error_code ec;
  std::filesystem::remove(folder, ec);
}

}  // namespace
}  // namespace tv
