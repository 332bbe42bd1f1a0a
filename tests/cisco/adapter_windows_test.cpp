#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "cisco/adapter.h"

namespace tv {
namespace {

bool wintunBesideExecutable() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return n > 0 && n < MAX_PATH &&
         std::filesystem::exists(std::filesystem::path(path).parent_path() / L"wintun.dll");
}

// wintun.dll is taken from the executable's folder only (or as the module start-up loaded); its
// absence is an error that names it, never a failure to load the program.
TEST(WintunAdapter, MissingDriverIsANamedError) {
  if (wintunBesideExecutable()) {
    GTEST_SKIP() << "wintun.dll is present: adapters are tried on Windows, with administrator rights";
  }
  auto made = createAdapter("TarvelinTest");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message().find("wintun.dll"), std::string::npos) << made.error().message();
}

}  // namespace
}  // namespace tv
