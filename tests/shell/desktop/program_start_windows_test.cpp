// The whole program without a WebView2 runtime: six attempts at a window, then the page in the
// browser the fallback finds. This suite runs in a network namespace and a Wine prefix of its
// own (run.sh), so the program has port 8765 and may write the registry.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/win_text.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program started with the given variables changed (empty value: removed), ended with the
// object.
class Program {
 public:
  Program(const std::string& exe, const std::map<std::wstring, std::wstring>& vars) {
    std::map<std::wstring, std::wstring> env;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      const std::wstring kv = p;
      const auto eq = kv.find(L'=', 1);
      if (eq != std::wstring::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [k, v] : vars) {
      for (auto it = env.begin(); it != env.end();) {
        it = _wcsicmp(it->first.c_str(), k.c_str()) == 0 ? env.erase(it) : std::next(it);
      }
      if (!v.empty()) env[k] = v;
    }
    std::wstring envBlock;
    for (const auto& [k, v] : env) envBlock += k + L"=" + v + L'\0';
    envBlock += L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + widen(exe) + L"\"";
    started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                              CREATE_UNICODE_ENVIRONMENT, envBlock.data(), nullptr, &si, &pi_);
  }
  ~Program() {
    if (!started_) return;
    TerminateProcess(pi_.hProcess, 1);
    WaitForSingleObject(pi_.hProcess, 10000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool started() const { return started_; }
  bool running() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }

 private:
  bool started_ = false;
  PROCESS_INFORMATION pi_{};
};

struct ProgramStart : ::testing::Test {
  test::TempDir home;
  fs::path roaming = fs::path(home.path()) / "roaming";
  fs::path local = fs::path(home.path()) / "local";
  fs::path pf = fs::path(home.path()) / "pf";
  fs::path pf86 = fs::path(home.path()) / "pf86";

  fs::path placeBrowser(const fs::path& p) {
    fs::create_directories(p.parent_path());
    fs::copy_file(test::besideTests("tarvelin-browser-standin.exe"), p);
    return p;
  }
  std::map<std::wstring, std::wstring> vars() {
    return {{L"APPDATA", roaming.wstring()},
            {L"LOCALAPPDATA", local.wstring()},
            {L"ProgramFiles", pf.wstring()},
            {L"ProgramFiles(x86)", pf86.wstring()},
            {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L""}};
  }
  // Starts the program, waits for the browser it starts and checks its three arguments.
  void expectBrowserStarted(const fs::path& browser) {
    const auto start = std::chrono::steady_clock::now();
    Program app(test::besideTests("tarvelin-dev.exe"), vars());
    ASSERT_TRUE(app.started());
    const fs::path record = browser.wstring() + L".cmdline";
    std::optional<std::wstring> line;
    ASSERT_TRUE(test::eventuallyTrue(
        [&] { return (line = test::recordedCommandLine(record)).has_value(); }, 60s))
        << "no browser";
    const auto took = test::since(start);
    EXPECT_GE(took, 4200ms) << "six attempts at a window, 700 ms after each";
    const auto args = test::commandLineArgs(*line);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(fs::path(args[0]), browser);
    EXPECT_EQ(args[1], L"--app=http://127.0.0.1:8765/");
    EXPECT_EQ(args[2], L"--window-size=440,820");
    EXPECT_EQ(args[3], L"--user-data-dir=" + roaming.wstring() + L"\\Tarvelin\\web");
    EXPECT_TRUE(app.running()) << "the program keeps serving without a window";
    // A desktop program has no console for its start line: the application log keeps it.
    const auto logs = test::pageRequest(8765, "GET", "/api/logs");
    EXPECT_EQ(logs.status, 200);
    EXPECT_NE(logs.body.find("Tarvelin is running. Open: http://127.0.0.1:8765/"),
              std::string::npos)
        << logs.body;
    std::cout << "start to browser: " << took.count() << " ms\n";
  }
};

TEST_F(ProgramStart, WithoutWebView2TheBrowserAtACandidatePath) {
  expectBrowserStarted(placeBrowser(local / "Programs" / "Opera" / "opera.exe"));
}

TEST_F(ProgramStart, WithoutWebView2TheBrowserOfAppPaths) {
  const fs::path browser = placeBrowser(local / "Browsers" / "brave.exe");
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\brave.exe";
  const std::wstring value = browser.wstring();
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  expectBrowserStarted(browser);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace
}  // namespace tv
