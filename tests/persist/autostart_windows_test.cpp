#include <windows.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/win_text.h"
#include "persist/prefs.h"

namespace tv {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value "Tarvelin" as the shell would read it, or the registry's error code.
std::pair<LSTATUS, std::wstring> runValue() {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  DWORD type = 0;
  const LSTATUS rc =
      RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Tarvelin", RRF_RT_ANY, &type, buf, &size);
  if (rc != ERROR_SUCCESS) return {rc, {}};
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return {rc, std::wstring(buf, size / sizeof(wchar_t) - 1)};
}

TEST(LaunchOnBoot, RunValueNamesTheQuotedExecutable) {
  const std::string exe = ownExecutablePath();
  ASSERT_FALSE(exe.empty());
  applyLaunchOnBoot(true);
  auto [rc, data] = runValue();
  ASSERT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(narrow(data), "\"" + exe + "\"");
  applyLaunchOnBoot(true);  // written again, the same
  EXPECT_EQ(runValue().second, data);
  applyLaunchOnBoot(false);
  EXPECT_EQ(runValue().first, ERROR_FILE_NOT_FOUND);
  applyLaunchOnBoot(false);  // a missing value is no error
  EXPECT_EQ(runValue().first, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tv
