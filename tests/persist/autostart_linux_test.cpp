/*
 * Switches launch at login on and off, each twice, and checks the desktop entry on disk after the
 * calls, so that repeating either one is shown to change nothing.
 */
#include <gtest/gtest.h>

#include "base/fs.h"
#include "persist/prefs.h"
#include "support/test_util.h"

namespace tv {
namespace {

TEST(LaunchOnBoot, AutostartEntryNamesTheQuotedExecutable) {
  test::TempDir dir;
  // Must be set before the first call, so the entry lands in the temporary folder.
  test::ScopedEnv env("XDG_CONFIG_HOME", dir.path());
  const std::string entry = dir.file("autostart/tarvelin.desktop");
  applyLaunchOnBoot(true);
  auto text = readFile(entry);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"" + ownExecutablePath() + "\"\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("[Desktop Entry]\n"), std::string::npos);
  applyLaunchOnBoot(true);  // rewritten, not duplicated
  EXPECT_EQ(*readFile(entry), *text);
  applyLaunchOnBoot(false);
  EXPECT_FALSE(fileExists(entry));
  applyLaunchOnBoot(false);  // a missing entry is no error
  EXPECT_FALSE(fileExists(entry));
}

}  // namespace
}  // namespace tv
