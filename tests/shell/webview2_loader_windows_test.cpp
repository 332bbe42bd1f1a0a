#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/shell_windows.h"
#include "shell/webview2_windows.h"
#include "support/registry_sandbox_windows.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace wv2;

// A runtime folder: with our stand-in EmbeddedBrowserWebView.dll where the real one lies, or
// without it.
std::wstring runtimeFolder(const test::TempDir& dir, const std::string& name, bool withDll) {
  const fs::path folder = fs::path(dir.path()) / name;
  const fs::path dll = folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
  fs::create_directories(dll.parent_path());
  // copy_file throws when the target exists, so a name with the DLL can be used once per TempDir.
  // The folders are made even without the DLL, which gives a runtime that is registered but has no
  // file.
  if (withDll) fs::copy_file(test::besideTests("fake-webview2/EmbeddedBrowserWebView.dll"), dll);
  return folder.wstring();
}

std::wstring dllIn(const std::wstring& folder) {
  return folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

bool setClientState(test::RegistrySandbox& reg, HKEY root, const std::wstring& folder) {
  // The flag selects the 32-bit view of the registry, so the entry lands there even from a 64-bit
  // process.
  return reg.set(root, stableClientState, L"EBWebView", folder, KEY_WOW64_32KEY);
}

// One test: the registry and the override variable are the process's.
TEST(WebView2Loader, RegistryThenOverride) {
  test::TempDir dir;
  test::RegistrySandbox reg;
  test::ScopedEnv noOverride("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "");
  const std::wstring machine = runtimeFolder(dir, "machine", true);
  const std::wstring user = runtimeFolder(dir, "user", true);
  const std::wstring empty = runtimeFolder(dir, "empty", false);

  auto none = findWebView2Runtime();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "WebView2: the runtime is not installed");
  EXPECT_FALSE(loadWebView2Runtime());

  ASSERT_TRUE(setClientState(reg, HKEY_CURRENT_USER, empty));
  auto missing = findWebView2Runtime();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("the registered runtime is missing"), std::string::npos)
      << missing.error().message();

  ASSERT_TRUE(setClientState(reg, HKEY_LOCAL_MACHINE, machine));
  auto found = findWebView2Runtime();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, dllIn(machine))
      << "a per-user entry without the DLL falls through to the machine's";

  // The added backslash must not show up doubled in the result, which is compared as an exact
  // string.
  ASSERT_TRUE(setClientState(reg, HKEY_CURRENT_USER, user + L"\\"));
  found = findWebView2Runtime();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, dllIn(user)) << "per user before per machine";

  {
    // Both registry entries name a folder with the DLL by now, so a failure here proves that the
    // lookup does not fall back to them.
    test::ScopedEnv over("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fs::path(empty).string());
    auto overridden = findWebView2Runtime();
    ASSERT_FALSE(overridden) << "the variable wins, also when it names no runtime";
    EXPECT_NE(overridden.error().message().find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"),
              std::string::npos);
  }
  {
    // The registry alone would give the user's folder, so finding the machine's shows that the
    // variable was used.
    test::ScopedEnv over("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fs::path(machine).string());
    found = findWebView2Runtime();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, dllIn(machine));
    auto loaded = loadWebView2Runtime();
    ASSERT_TRUE(loaded) << loaded.error().message();
    // GetModuleHandleW finds modules that are already loaded and loads nothing itself.
    EXPECT_EQ(loaded->module, GetModuleHandleW(dllIn(machine).c_str()))
        << "loaded by its full path";
    EXPECT_NE(loaded->createEnvironment, nullptr);
  }
}

// A virtual member's slot as g++ (the Itanium C++ ABI, which mingw-w64 follows) encodes it in a
// pointer to member: 1 + the byte offset into the table.
template <class M>
std::size_t slotOf(M member) {
  static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  // For slot 3 with 8-byte pointers the first word is 1 + 3 * 8 = 25, and (25 - 1) / 8 gives 3
  // back. A non-virtual member has its address there instead, so the result means something for
  // virtual members only.
  return (raw[0] - 1) / sizeof(void*);
}

// COM calls go by position in the table, so a method added, dropped or moved in a declaration
// would make callers reach a different one. Slots 0 to 2 belong to IUnknown, hence 3 for an
// interface's first own method.
TEST(WebView2Interfaces, SlotsAsPublished) {
  EXPECT_EQ(slotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::put_IsVisible), 4u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::put_Bounds), 6u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::put_ParentWindow), 22u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::Close), 24u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::get_CoreWebView2), 25u);
  EXPECT_EQ(slotOf(&ICoreWebView2::get_Settings), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2::Navigate), 5u);
  EXPECT_EQ(slotOf(&ICoreWebView2::ExecuteScript), 29u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18u);
  EXPECT_EQ(slotOf(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7u);
  EXPECT_EQ(slotOf(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount),
            10u);
  EXPECT_EQ(slotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3u);
}

}  // namespace
}  // namespace tv
