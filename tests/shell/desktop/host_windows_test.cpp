// Making the window: the attempts, the fault line, and the WebView2 host over a runtime of our
// own (tests/helpers/fake_webview2_windows.cpp) found and loaded the way the real one is.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "base/win_text.h"
#include "base/workdir.h"
#include "logging/log.h"
#include "shell/shell_windows.h"
#include "shell/web_view_windows.h"
#include "shell/webview2_windows.h"
#include "shell/window.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The factory is a setting of the whole process. Restoring it in a destructor also covers a test
// that leaves early, and no later window can then call a lambda whose captured locals are gone.
struct FactoryReset {
  ~FactoryReset() { setWebViewFactory(createWebView2); }
};

bool logHas(const std::string& line) {
  for (const auto& l : getLogs()) {
    if (l.find(line) != std::string::npos) return true;
  }
  return false;
}

TEST(RunDedicatedWindow, SixAttemptsWithPausesThenFalse) {
  FactoryReset reset;
  std::atomic<int> attempts{0};
  std::vector<std::chrono::steady_clock::time_point> times;
  setWebViewFactory([&](const WebViewOptions&) -> Result<std::unique_ptr<WebView>> {
    ++attempts;
    times.push_back(std::chrono::steady_clock::now());
    return Error("WebView2: the runtime is not installed");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runDedicatedWindow("http://127.0.0.1:8765/"));
  const auto took = test::since(start);
  EXPECT_EQ(attempts.load(), 6);
  // 6 x 700 = 4200 ms, so the last failed attempt is followed by a pause too; pauses only between
  // the attempts would give 5 x 700 = 3500 ms.
  EXPECT_GE(took, 4200ms) << "700 ms after each failed attempt";
  EXPECT_LT(took, 8000ms);
  // Six attempts have five gaps between them, each allowed to be 10 ms short of the pause.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 690ms) << i;
  }
  EXPECT_EQ(mainHWND(), nullptr);
  EXPECT_FALSE(trayIconPresent());
  EXPECT_FALSE(logHas("WebView2 در دسترس نبود")) << "all attempts failing is no fault";
}

TEST(RunDedicatedWindow, AFaultIsLoggedAndGivesFalse) {
  FactoryReset reset;
  // A returned Error is an ordinary failed attempt, as in the test above; an exception is a fault,
  // and its text must end up in the log line.
  setWebViewFactory([](const WebViewOptions&) -> Result<std::unique_ptr<WebView>> {
    throw std::runtime_error("boom");
  });
  EXPECT_FALSE(runDedicatedWindow("http://127.0.0.1:8765/"));
  EXPECT_TRUE(logHas("WebView2 در دسترس نبود؛ بازگشت به مرورگر: boom"));
  EXPECT_EQ(mainHWND(), nullptr);
}

// A runtime folder of the test's own, with our EmbeddedBrowserWebView.dll where the real one
// lies, named by the override variable.
struct FakeRuntime {
  // Members are initialised in the order they are declared, and both dll and env are made from
  // dir, so dir has to stay first.
  test::TempDir dir;
  std::string dll = dir.path() + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  test::ScopedEnv env{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", dir.path()};
  FakeRuntime() {
    fs::create_directories(fs::path(dll).parent_path());
    fs::copy_file(test::besideTests("fake-webview2/EmbeddedBrowserWebView.dll"), dll);
  }
  std::wstring log() {
    // GetModuleHandleW loads nothing, it only finds a module already in the process. A host that
    // did not load the DLL from this very path therefore shows as "<not loaded>".
    const HMODULE m = GetModuleHandleW(widen(dll).c_str());
    if (!m) return L"<not loaded>";
    auto fn = reinterpret_cast<const wchar_t* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(m, "fakeWebView2Log")));
    return fn ? fn() : L"<no log>";
  }
  int live() {
    const HMODULE m = GetModuleHandleW(widen(dll).c_str());
    auto fn =
        reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "fakeWebView2Live")));
    // -1 when the export is not found, so that a check for 0 live objects cannot pass without an
    // answer from the runtime.
    return fn ? fn() : -1;
  }
};

std::string narrowed(const std::wstring& w) { return fs::path(w).string(); }

TEST(WebView2Host, TheWholeWindowOverTheRuntime) {
  FakeRuntime runtime;
  test::TempDir config;
  test::ScopedEnv home{test::kConfigHomeVar, config.path()};
  std::atomic<bool> alive{false};
  setShellHooks(
      {[&] { return alive.load(); }, [] {}, [] { return std::pair<bool, std::string>(); }});
  // The call returns only when the window has ended, so it gets a thread of its own while the test
  // watches and drives the window from this one.
  auto result =
      std::async(std::launch::async, [] { return runDedicatedWindow("http://127.0.0.1:8765/"); });
  ASSERT_TRUE(test::eventuallyTrue([] { return mainHWND() != nullptr && trayIconPresent(); }, 30s))
      << narrowed(runtime.log());
  const HWND hwnd = mainHWND();
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME; a result of 0 means neither is set.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION, 0);
  // The browser fills the window.
  HWND child = FindWindowExW(hwnd, nullptr, L"STATIC", L"fake browser");
  ASSERT_NE(child, nullptr);
  RECT client, browser;
  GetClientRect(hwnd, &client);
  GetClientRect(child, &browser);
  // Client rectangles start at 0,0, so right and bottom are the width and the height.
  EXPECT_EQ(browser.right, client.right);
  EXPECT_EQ(browser.bottom, client.bottom);
  // Focus given to the window goes on into the browser, so that keys reach the page.
  const auto focusMoves = [&] {
    const std::wstring log = runtime.log();
    std::size_t n = 0;
    for (auto at = log.find(L"move focus 0\n"); at != std::wstring::npos;
         at = log.find(L"move focus 0\n", at + 1)) {
      ++n;
    }
    return n;
  };
  // Starting the window may already have logged focus moves, so only a rise above this count
  // proves anything.
  const std::size_t before = focusMoves();
  // SetFocus works only on windows of the calling thread, hence the dispatch. The focus is cleared
  // first because a window that already has it would get no new WM_SETFOCUS.
  dispatchUI([hwnd] {
    SetFocus(nullptr);
    SetFocus(hwnd);
  });
  EXPECT_TRUE(test::eventuallyTrue([&] { return focusMoves() > before; }, 10s))
      << narrowed(runtime.log());

  // From here on a close is handed to the page as a script. With the hook still false the window
  // would put up its native question, which nothing in this test answers.
  alive = true;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  // Waiting until the script's handler is released, before quitting, keeps its lines ahead of
  // "close" in the log.
  ASSERT_TRUE(test::eventuallyTrue(
      [&] { return runtime.log().find(L"script handler left") != std::wstring::npos; }, 10s))
      << narrowed(runtime.log());
  dispatchUI([hwnd] { quitApp(hwnd); });
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(result.get());

  const std::wstring log = runtime.log();
  const std::wstring workDirW = widen(workDir());
  // In this order. The host holds each completion handler until its answer has come (1 left
  // when the runtime lets go), a script's not at all; the runtime's objects all end with the
  // window.
  const std::wstring want[] = {
      L"create first=1 type=0 data=" + workDirW,
      L"options version=86.0.616.0",
      L"environment handler left with 1",
      L"controller for a window: 1",
      L"controller handler left with 1",
      L"settings AreDevToolsEnabled=0",
      L"settings AreDefaultContextMenusEnabled=0",
      L"visible 1",
      L"navigate http://127.0.0.1:8765/",
      L"script window.onCloseRequested&&window.onCloseRequested()",
      L"script handler left with 0",
      L"close",
  };
  // The search goes on from the end of the last line found, so the order counts but other lines
  // may stand between. The added newline ties a match to the line's end: "visible 1" is not met by
  // "visible 10". A missing line leaves the position alone, and the rest are still looked for.
  std::size_t at = 0;
  for (const auto& line : want) {
    const std::size_t found = log.find(line + L"\n", at);
    EXPECT_NE(found, std::wstring::npos) << narrowed(line) << "\nin\n" << narrowed(log);
    if (found != std::wstring::npos) at = found + line.size();
  }
  EXPECT_EQ(log.find(L"unexpected"), std::wstring::npos) << narrowed(log);
  // The count is asked of the DLL itself, so it must still be loaded after the window has ended.
  EXPECT_EQ(runtime.live(), 0) << narrowed(log);
  // The first hook refers to alive, a local of this test, so the hooks must be gone before it is.
  setShellHooks({});
}

}  // namespace
}  // namespace tv
