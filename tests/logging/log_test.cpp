/*
 * Checks the in-memory ring of recent log lines and the update log, which writes each message both
 * to update.log in a given folder and to that ring.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/fs.h"
#include "support/test_util.h"

namespace tv {
namespace {

TEST(LogRing, KeepsTheNewest200InOrder) {
  LogRing ring;
  for (int i = 0; i < 250; ++i) ring.add(sprintf("line %d", i));
  const auto lines = ring.lines();
  ASSERT_EQ(lines.size(), 200u);
  const std::regex stamped(R"(^\d\d:\d\d:\d\d  line (\d+)$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamped)) << lines[i];
    EXPECT_EQ(std::stoi(m[1]), static_cast<int>(i) + 50);
  }
}

TEST(UpdLog, WritesDatedLineAndRingLine) {
  test::TempDir dir;
  updLogMessage(dir.path(), "=== شروع ===");
  updLogMessage(dir.path(), "second");
  auto text = readFile(dir.file("update.log"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(std::regex_match(
      *text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  === شروع ===\n"
                        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  second\n")))
      << *text;
  // getLogs takes no ring argument and may hold lines from earlier tests, so just the last one is
  // compared.
  const auto lines = getLogs();
  ASSERT_FALSE(lines.empty());
  // The time stamp HH:MM:SS takes 8 characters; the two spaces after it are part of the check.
  EXPECT_EQ(lines.back().substr(8), "  second");
}

TEST(UpdLog, UnwritableFolderStillReachesTheRing) {
  test::TempDir dir;
  // Tests run as root, which ignores permission bits; a folder that is a regular file can't be
  // written into by anyone.
  ASSERT_TRUE(writeFileAtomic(dir.file("plain"), "x").ok());
  updLogMessage(dir.file("plain"), "still logged");
  // 10 skips the time stamp and both spaces.
  EXPECT_EQ(getLogs().back().substr(10), "still logged");
  EXPECT_FALSE(fileExists(dir.file("plain") + "/update.log"));
}

}  // namespace
}  // namespace tv
