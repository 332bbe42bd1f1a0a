#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/win_text.h"
#include "shell/shell_windows.h"
#include "shell/window.h"
#include "support/registry_sandbox_windows.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::wstring w(const std::string& s) { return widen(s); }

// The three folders the candidates lie below, moved into a folder of the test's own.
class BrowserFolders {
 public:
  std::wstring place(const std::wstring& folder, const std::wstring& rest) {
    const fs::path p = folder + rest;
    fs::create_directories(p.parent_path());
    fs::copy_file(test::besideTests("tarvelin-browser-standin.exe"), p);
    return p.wstring();
  }

 private:
  TempDir dir_;  // first: the members below are made from it

 public:
  const std::wstring pf_ = w(dir_.file("pf")), pf86_ = w(dir_.file("pf86")),
                     local_ = w(dir_.file("local"));

 private:
  test::ScopedEnv envPF_{"ProgramFiles", dir_.file("pf")};
  test::ScopedEnv envPF86_{"ProgramFiles(x86)", dir_.file("pf86")};
  test::ScopedEnv envLocal_{"LOCALAPPDATA", dir_.file("local")};
};

// The candidate table, in its order: each row is found only once every row above it is absent.
TEST(ChromiumBrowser, CandidatesInOrder) {
  BrowserFolders f;
  EXPECT_TRUE(chromiumBrowser().empty());
  const std::vector<std::pair<const std::wstring*, std::wstring>> rows = {
      {&f.local_, L"\\Chromium\\Application\\chrome.exe"},
      {&f.pf_, L"\\Chromium\\Application\\chrome.exe"},
      {&f.local_, L"\\Programs\\Opera\\opera.exe"},
      {&f.local_, L"\\Vivaldi\\Application\\vivaldi.exe"},
      {&f.pf_, L"\\Vivaldi\\Application\\vivaldi.exe"},
      {&f.local_, L"\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
      {&f.pf86_, L"\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
      {&f.pf_, L"\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
      {&f.local_, L"\\Google\\Chrome\\Application\\chrome.exe"},
      {&f.pf86_, L"\\Google\\Chrome\\Application\\chrome.exe"},
      {&f.pf_, L"\\Google\\Chrome\\Application\\chrome.exe"},
      {&f.pf_, L"\\Microsoft\\Edge\\Application\\msedge.exe"},
      {&f.pf86_, L"\\Microsoft\\Edge\\Application\\msedge.exe"},  // Edge, 32-bit folder: first
  };
  // Placed from the last row up, the newest is always the answer.
  for (const auto& [folder, rest] : rows) {
    const std::wstring placed = f.place(*folder, rest);
    EXPECT_EQ(chromiumBrowser(), placed);
  }
}

void setAppPath(test::RegistrySandbox& reg, HKEY root, const std::wstring& exe,
                const std::wstring& path) {
  ASSERT_TRUE(reg.set(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe,
                      nullptr, path));
}

TEST(ChromiumBrowser, AppPathsByNameThenRootSkippingMissingFiles) {
  BrowserFolders f;           // no candidate exists
  test::RegistrySandbox reg;  // App Paths of both roots, of this test alone
  const std::wstring opera = f.place(f.local_, L"\\elsewhere\\opera.exe");
  const std::wstring vivaldiLM = f.place(f.pf_, L"\\elsewhere\\vivaldi.exe");
  const std::wstring chromeCU = f.place(f.local_, L"\\elsewhere\\chrome.exe");
  EXPECT_TRUE(chromiumBrowser().empty());

  setAppPath(reg, HKEY_CURRENT_USER, L"opera.exe", opera);
  EXPECT_EQ(chromiumBrowser(), opera);  // per user only: found
  setAppPath(reg, HKEY_LOCAL_MACHINE, L"vivaldi.exe", vivaldiLM);
  EXPECT_EQ(chromiumBrowser(), vivaldiLM);  // vivaldi comes before opera, whatever the root
  setAppPath(reg, HKEY_LOCAL_MACHINE, L"chrome.exe", f.pf_ + L"\\gone\\chrome.exe");
  EXPECT_EQ(chromiumBrowser(), vivaldiLM);  // a value naming a missing file is skipped
  setAppPath(reg, HKEY_CURRENT_USER, L"chrome.exe", chromeCU);
  EXPECT_EQ(chromiumBrowser(), chromeCU);
  const std::wstring chromeLM = f.place(f.pf_, L"\\elsewhere\\chrome.exe");
  setAppPath(reg, HKEY_LOCAL_MACHINE, L"chrome.exe", chromeLM);
  EXPECT_EQ(chromiumBrowser(), chromeCU);  // the current user's before the machine's
  setAppPath(reg, HKEY_LOCAL_MACHINE, L"msedge.exe", std::wstring());
  EXPECT_EQ(chromiumBrowser(), chromeCU);  // an empty value is nothing
  // A candidate path beats every App Paths entry.
  const std::wstring braveCandidate =
      f.place(f.local_, L"\\BraveSoftware\\Brave-Browser\\Application\\brave.exe");
  EXPECT_EQ(chromiumBrowser(), braveCandidate);
}

TEST(OpenBrowser, StartsTheBrowserWithExactlyThreeArguments) {
  BrowserFolders f;
  TempDir appData;
  test::ScopedEnv env("APPDATA", appData.path());
  const std::wstring exe = f.place(f.pf86_, L"\\Microsoft\\Edge\\Application\\msedge.exe");
  openBrowser("http://127.0.0.1:8765/");
  const fs::path record = exe + L".cmdline";
  std::optional<std::wstring> line;
  ASSERT_TRUE(test::eventuallyTrue(
      [&] { return (line = test::recordedCommandLine(record)).has_value(); },
      std::chrono::seconds(20)))
      << "the browser did not start";
  const auto args = test::commandLineArgs(*line);
  ASSERT_EQ(args.size(), 4u) << fs::path(*line).string();
  EXPECT_EQ(fs::path(args[0]), fs::path(exe));
  EXPECT_EQ(args[1], L"--app=http://127.0.0.1:8765/");
  EXPECT_EQ(args[2], L"--window-size=440,820");
  EXPECT_EQ(args[3], L"--user-data-dir=" + w(appData.path()) + L"\\Tarvelin\\web");
}

TEST(BrowserCommand, QuotedForTheBrowserAndForRundll32) {
  // Folders with blanks, the way Program Files has them.
  const auto browser =
      browserCommand(L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                     L"http://127.0.0.1:8765/", L"C:\\Users\\A B\\AppData\\Roaming");
  EXPECT_EQ(browser.program, L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(test::commandLineArgs(browser.commandLine),
            (std::vector<std::wstring>{
                browser.program, L"--app=http://127.0.0.1:8765/", L"--window-size=440,820",
                L"--user-data-dir=C:\\Users\\A B\\AppData\\Roaming\\Tarvelin\\web"}));

  const auto fallback = browserCommand(std::wstring(), L"http://127.0.0.1:8765/", L"C:\\x");
  wchar_t sys[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  EXPECT_EQ(fallback.program, std::wstring(sys, n) + L"\\rundll32.exe");
  EXPECT_EQ(test::commandLineArgs(fallback.commandLine),
            (std::vector<std::wstring>{fallback.program, L"url.dll,FileProtocolHandler",
                                       L"http://127.0.0.1:8765/"}));
}

TEST(QuoteArgument, ReadBackByCommandLineToArgvW) {
  const std::wstring cases[] = {L"plain",
                                std::wstring(),
                                L"with blank",
                                L"tab\there",
                                L"quote\"inside",
                                L"C:\\dir with blank\\",
                                L"trailing\\\\",
                                L"\\\"mixed\\\" a",
                                L"--user-data-dir=C:\\Users\\x y\\AppData\\Roaming\\Tarvelin\\web"};
  for (const auto& c : cases) {
    // The program name is read by other rules; a plain first word keeps the case's own.
    const auto got = test::commandLineArgs(L"prog " + quoteArgument(c));
    ASSERT_EQ(got.size(), 2u) << fs::path(c).string();
    EXPECT_EQ(got[1], c) << fs::path(c).string();
  }
}

}  // namespace
}  // namespace tv
