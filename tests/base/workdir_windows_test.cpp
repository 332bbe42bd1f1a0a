#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/win_text.h"
#include "base/workdir.h"
#include "support/test_util.h"

namespace tv {
namespace {

TEST(WorkDir, RoamingAppDataJoinedWithTarvelin) {
  // The environment names the same folder that the known-folder service gives.
  const char* appData = std::getenv("APPDATA");
  ASSERT_NE(appData, nullptr);
  EXPECT_EQ(CompareStringOrdinal(widen(userConfigDir()).c_str(), -1, widen(appData).c_str(), -1,
                                 TRUE),
            CSTR_EQUAL)
      << userConfigDir() << " vs " << appData;
  EXPECT_EQ(workDir(), joinPath(userConfigDir(), "Tarvelin"));
}

TEST(WorkDir, HideDirSetsTheHiddenAttribute) {
  test::TempDir tmp;
  // A name outside the ANSI code page: the path must reach the W function intact.
  for (const std::string name : {"Tarvelin", "پوشه"}) {
    const std::string dir = tmp.file(name);
    ASSERT_TRUE(CreateDirectoryW(widen(dir).c_str(), nullptr)) << name;
    hideDir(dir);
    const DWORD attrs = GetFileAttributesW(widen(dir).c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << name;
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_HIDDEN) << name;
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY) << name;
  }
  hideDir(tmp.file("missing"));  // ignored
  EXPECT_EQ(GetFileAttributesW(widen(tmp.file("missing")).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tv
