#include "base/fs.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace tv {
namespace {

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNothingBehind) {
  test::TempDir dir;
  const std::string path = dir.file("prefs.json");
  const std::string big(3 << 20, 'x');
  for (const std::string& data : {std::string("first version, longer"), std::string("second"),
                                  std::string(), big, std::string("a\0b\r\n", 5)}) {
    ASSERT_TRUE(writeFileAtomic(path, data).ok()) << data.size();
    auto back = readFile(path);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, data);
    EXPECT_EQ(test::strayFiles(dir.path(), {"prefs.json"}), std::vector<std::string>{});
  }
}

TEST(WriteFileAtomic, FailureLeavesTheFolderAsItWas) {
  test::TempDir dir;
  // No such folder: nothing can be written, and nothing is.
  EXPECT_FALSE(writeFileAtomic(dir.file("missing/prefs.json"), "x").ok());
  // The target is a folder: it cannot be replaced by a file, and the temporary file goes away.
  ASSERT_TRUE(makeDirs(dir.file("taken")));
  const Status s = writeFileAtomic(dir.file("taken"), "x");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("taken"), std::string::npos) << s.error().message();
  EXPECT_EQ(test::strayFiles(dir.path(), {"taken"}), std::vector<std::string>{});
}

// Persian folder and file names: every helper takes and gives UTF-8, whatever the system's
// code page.
TEST(FileHelpers, NonAsciiPaths) {
  test::TempDir tmp;
  const std::string dir = joinPath(tmp.path(), "پوشه کاربر");
  const std::string file = joinPath(dir, "تنظیمات.json");
  EXPECT_EQ(parentDir(file), dir);
  ASSERT_TRUE(makeDirs(dir));
  ASSERT_TRUE(writeFileAtomic(file, "{}").ok());
  ASSERT_TRUE(appendFile(file, "\n").ok());
  EXPECT_TRUE(fileExists(file));
  EXPECT_EQ(fileSize(file), std::optional<std::uint64_t>(3));
  EXPECT_EQ(*readFile(file), "{}\n");
  EXPECT_EQ(*readFileTail(file, 1), "\n");
  EXPECT_EQ(test::strayFiles(tmp.path(), {"پوشه کاربر"}), std::vector<std::string>{});
  EXPECT_TRUE(removeFile(file));
  EXPECT_FALSE(fileExists(file));
}

TEST(OwnExecutablePath, NamesThisTestProgram) {
  const std::string exe = ownExecutablePath();
  EXPECT_NE(exe.find("tarvelin_tests"), std::string::npos) << exe;
  EXPECT_TRUE(fileExists(exe)) << exe;
}

}  // namespace
}  // namespace tv
