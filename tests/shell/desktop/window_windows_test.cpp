// The main window, its tray icon and window procedure, with a plain window of our own standing
// in for the browser inside. These tests open real windows: they run on a virtual display
// (tests/shell/desktop/run.sh).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/connect_flow.h"
#include "app/platform_main.h"
#include "app/routes.h"
#include "base/win_text.h"
#include "base/workdir.h"
#include "guards/guards.h"
#include "logging/log.h"
#include "shell/shell_windows.h"
#include "shell/web_view_windows.h"
#include "shell/window.h"
#include "support/local_server.h"
#include "support/test_util.h"
#include "support/windows_test.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::eventuallyTrue;

// What the stand-in was asked to do.
struct StandInRecord {
  std::mutex mu;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> scripts;
  std::vector<WebViewOptions> created;
  std::chrono::steady_clock::time_point firstNavigation;
};
StandInRecord record;

std::vector<std::wstring> scripts() {
  std::lock_guard lock(record.mu);
  return record.scripts;
}

class StandInView : public WebView {
 public:
  static Result<std::unique_ptr<WebView>> make(const WebViewOptions& options) {
    std::unique_ptr<StandInView> v(new StandInView());
    if (Status s = v->createWindow(options); !s) return s.error();
    // Something to see where the page would be.
    RECT r;
    GetClientRect(v->window(), &r);
    CreateWindowExW(0, L"STATIC", L"stand-in page", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0,
                    r.right, r.bottom, v->window(), nullptr, nullptr, nullptr);
    std::lock_guard lock(record.mu);
    record.created.push_back(options);
    return std::unique_ptr<WebView>(std::move(v));
  }
  void navigate(const std::wstring& url) override {
    std::lock_guard lock(record.mu);
    if (record.navigations.empty()) record.firstNavigation = std::chrono::steady_clock::now();
    record.navigations.push_back(url);
  }
  void evaluate(const std::wstring& script) override {
    std::lock_guard lock(record.mu);
    record.scripts.push_back(script);
  }
};

// Whether the system still has our icon: modifying an icon that is gone fails.
bool systemHasIcon(HWND hwnd) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd;
  d.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != 0;
}

HWND findCloseQuestion() { return FindWindowW(L"#32770", widen("بستن Tarvelin").c_str()); }

// With TARVELIN_SCREENSHOT_DIR set, the screen as it is now, as a BMP file there: the window,
// its tray icon and the close question, for a person to look at.
void screenshot(const std::string& name) {
  const char* dir = std::getenv("TARVELIN_SCREENSHOT_DIR");
  if (!dir) return;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const HDC screen = GetDC(nullptr);
  const HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  const DWORD stride = (w * 3 + 3) & ~3u, size = stride * h;
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                      sizeof fh + sizeof bi.bmiHeader};
  std::ofstream out(std::string(dir) + "\\" + name + ".bmp", std::ios::binary);
  out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// The program as the start sequence runs it: its local API on a port of the test's own, the
// window on a thread of its own standing in for the start thread.
struct DesktopWindow : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv config{test::kConfigHomeVar, dir.path()};
  AppState app{dir.file("Tarvelin")};
  std::unique_ptr<test::LocalServer> srv;
  std::atomic<int> engineStops{0};
  std::atomic<DWORD> stopThread{0};
  std::atomic<bool> connected{false};
  std::future<bool> windowResult;
  std::atomic<DWORD> windowThread{0};
  HWND hwnd = nullptr;
  std::chrono::steady_clock::time_point started;
  const std::string url = "http://127.0.0.1:8765/";

  void SetUp() override {
    startEngine(app, newEngine());
    auto l = net::listenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l);
    const std::string addr = net::localAddress(*l);
    const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
    l->close();
    srv =
        std::make_unique<test::LocalServer>(makeRouter(app, addr), net::HttpServerOptions{}, port);
    {
      std::lock_guard lock(record.mu);
      record.navigations.clear();
      record.scripts.clear();
      record.created.clear();
    }
    setShellHooks({[this] { return app.uiAlive.load(); },
                   [this] {
                     stopThread = GetCurrentThreadId();
                     ++engineStops;
                   },
                   [this] { return std::pair<bool, std::string>(connected.load(), "آلمان"); }});
    setWebViewFactory(StandInView::make);
    started = std::chrono::steady_clock::now();
    windowResult = std::async(std::launch::async, [this] {
      windowThread = GetCurrentThreadId();
      return runDedicatedWindow(url);
    });
    ASSERT_TRUE(eventuallyTrue([&] { return mainHWND() != nullptr && trayIconPresent(); }, 20s))
        << "no window with a tray icon";
    hwnd = mainHWND();
  }

  void TearDown() override {
    if (windowResult.valid()) {
      if (HWND h = mainHWND()) PostMessageW(h, WM_COMMAND, 3, 0);
      if (windowResult.wait_for(20s) == std::future_status::ready) windowResult.get();
    }
    setWebViewFactory(createWebView2);
    setShellHooks({});
  }

  test::RawReply call(const std::string& path) {
    return test::pageRequest(srv->port(), "POST", path);
  }

  // Ends with the window loop; true when runDedicatedWindow returned true.
  bool loopEnded() {
    if (windowResult.wait_for(20s) != std::future_status::ready) return false;
    return windowResult.get();
  }
  bool visible() { return IsWindowVisible(hwnd) != 0; }
  bool eventuallyVisible(bool want) {
    return eventuallyTrue([&] { return visible() == want; }, 10s);
  }
  // Answers the native close question with the given button.
  void answerCloseQuestion(int button) {
    HWND box = nullptr;
    ASSERT_TRUE(eventuallyTrue([&] { return (box = findCloseQuestion()) != nullptr; }, 10s))
        << "no close question";
    if (button == IDCANCEL) {
      std::this_thread::sleep_for(300ms);  // drawn
      screenshot("close-question");
    }
    PostMessageW(box, WM_COMMAND, button, 0);
    ASSERT_TRUE(eventuallyTrue([&] { return findCloseQuestion() == nullptr; }, 10s));
  }
};

TEST_F(DesktopWindow, CreatedStyledWithItsTrayAndThePage) {
  {
    std::lock_guard lock(record.mu);
    ASSERT_EQ(record.created.size(), 1u);
    const WebViewOptions& o = record.created[0];
    EXPECT_FALSE(o.debug);
    EXPECT_EQ(o.dataFolder, widen(workDir()));
    EXPECT_EQ(o.title, L"Tarvelin");
    const WindowSize want = scaledWindowSize(400, 700);
    EXPECT_EQ(o.width, want.width);
    EXPECT_EQ(o.height, want.height);
    EXPECT_EQ(o.iconResource, 1);
    EXPECT_TRUE(o.centred);
    EXPECT_TRUE(o.keepFocus);
    EXPECT_EQ(record.navigations, std::vector<std::wstring>{L"http://127.0.0.1:8765/"});
    // A figure for the record: from the call to the page's navigation, the window styled and
    // the tray icon added.
    std::cout << "window to first navigation: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(record.firstNavigation -
                                                                       started)
                     .count()
              << " ms\n";
  }
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX), WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_TRUE(visible());
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)), trayWndProc);
  EXPECT_TRUE(systemHasIcon(hwnd));
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), windowThread.load());
  // The window's icon is the program's resource 1, which this test program carries too.
  EXPECT_NE(GetClassLongPtrW(hwnd, GCLP_HICON), 0);
}

TEST_F(DesktopWindow, CloseBeforeThePageAnswersAsksNatively) {
  ASSERT_FALSE(app.uiAlive.load());
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  answerCloseQuestion(IDCANCEL);
  EXPECT_TRUE(visible()) << "Cancel leaves the window as it was";
  EXPECT_TRUE(systemHasIcon(hwnd));

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  answerCloseQuestion(IDYES);
  EXPECT_TRUE(eventuallyVisible(false)) << "Yes hides to the tray";
  EXPECT_TRUE(systemHasIcon(hwnd));
  EXPECT_EQ(engineStops.load(), 0);
  EXPECT_TRUE(scripts().empty()) << "the page was not asked";

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  answerCloseQuestion(IDNO);
  EXPECT_TRUE(loopEnded()) << "No quits";
  EXPECT_FALSE(trayIconPresent());
  EXPECT_FALSE(systemHasIcon(hwnd));
  EXPECT_TRUE(eventuallyTrue([&] { return engineStops.load() == 1; }, 10s));
  EXPECT_EQ(mainHWND(), nullptr);
}

TEST_F(DesktopWindow, CloseAfterThePageAskedForItsStatusAsksThePage) {
  ASSERT_EQ(test::pageRequest(srv->port(), "GET", "/api/status").status, 200);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventuallyTrue([&] { return !scripts().empty(); }, 10s));
  EXPECT_EQ(scripts(),
            std::vector<std::wstring>{L"window.onCloseRequested&&window.onCloseRequested()"});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(findCloseQuestion(), nullptr);
  EXPECT_TRUE(visible()) << "the page decides";
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(DesktopWindow, SystemMinimiseHidesToTheTray) {
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(visible());
  EXPECT_FALSE(IsIconic(hwnd)) << "hidden, not minimised to the taskbar";
  EXPECT_TRUE(systemHasIcon(hwnd));
  // Other system commands go on to the component's procedure, where a restore shows the window.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(visible());
}

TEST_F(DesktopWindow, TrayIconClicks) {
  for (UINT click : {WM_LBUTTONUP, WM_LBUTTONDBLCLK}) {
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_FALSE(visible());
    SendMessageW(hwnd, trayCallbackMessage, 1, WM_MOUSEMOVE);
    EXPECT_FALSE(visible()) << "a mouse move over the icon does nothing";
    SendMessageW(hwnd, trayCallbackMessage, 1, static_cast<LPARAM>(click));
    EXPECT_TRUE(visible()) << click;
  }
  // A right click opens the menu (its own loop on the window thread until it is dismissed).
  PostMessageW(hwnd, trayCallbackMessage, 1, WM_RBUTTONUP);
  HWND popup = nullptr;
  ASSERT_TRUE(eventuallyTrue(
      [&] {
        popup = FindWindowW(L"#32768", nullptr);
        return popup && IsWindowVisible(popup);
      },
      10s))
      << "no menu";
  const HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 5);
  const std::pair<UINT, std::string> items[] = {
      {1, "نمایش Tarvelin"}, {0, ""}, {2, "قطع اتصال"}, {0, ""}, {3, "خروج"}};
  for (int i = 0; i < 5; ++i) {
    MENUITEMINFOW mi{};
    wchar_t text[64] = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    mi.dwTypeData = text;
    mi.cch = 64;
    ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &mi));
    if (items[i].first == 0) {
      EXPECT_TRUE(mi.fType & MFT_SEPARATOR) << i;
    } else {
      EXPECT_EQ(mi.wID, items[i].first);
      EXPECT_EQ(std::wstring(text), widen(items[i].second));
    }
  }
  dispatchUI([] { EndMenu(); });
  EXPECT_TRUE(eventuallyTrue([&] { return !IsWindowVisible(popup); }, 10s));
  EXPECT_TRUE(visible());
}

TEST_F(DesktopWindow, MenuCommands) {
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  SendMessageW(hwnd, WM_COMMAND, 1, 0);
  EXPECT_TRUE(visible()) << "1 shows the window";

  SendMessageW(hwnd, WM_COMMAND, 2, 0);
  ASSERT_TRUE(eventuallyTrue([&] { return engineStops.load() == 1; }, 10s)) << "2 stops the engine";
  EXPECT_NE(stopThread.load(), windowThread.load()) << "never on the window thread";
  EXPECT_TRUE(visible()) << "2 leaves the window";
  EXPECT_TRUE(systemHasIcon(hwnd));

  SendMessageW(hwnd, WM_COMMAND, 77, 0);
  EXPECT_TRUE(visible());
  EXPECT_TRUE(IsWindow(hwnd));

  PostMessageW(hwnd, WM_COMMAND, 3, 0);
  EXPECT_TRUE(loopEnded()) << "3 quits";
  EXPECT_FALSE(systemHasIcon(hwnd));
  EXPECT_TRUE(eventuallyTrue([&] { return engineStops.load() == 2; }, 10s));
}

// The installer's request to end, through the event the program waits on: the window ends as the
// tray's "Exit" ends it, and the engine is stopped. Only administrators may open the event; the
// test program is one (Wine's default). The request stands for the rest of the process's life,
// so this test runs in a process of its own (see the test list).
TEST_F(DesktopWindow, EndRequestOfTheInstallerQuits) {
  prepareProcess();
  const HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\TarvelinEnd");
  ASSERT_NE(ev, nullptr) << "no end event: " << GetLastError();
  ASSERT_TRUE(SetEvent(ev));
  EXPECT_TRUE(loopEnded());
  EXPECT_FALSE(systemHasIcon(hwnd));
  EXPECT_TRUE(eventuallyTrue([&] { return engineStops.load() >= 1; }, 10s));
  CloseHandle(ev);
}

TEST_F(DesktopWindow, WindowRoutesFromTheServerThreads) {
  const auto ok = [&](const std::string& path) {
    const auto r = call(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "{\"ok\":true}\n") << path;
  };
  ok("/api/window/minimize");
  EXPECT_TRUE(eventuallyVisible(false));
  EXPECT_FALSE(IsIconic(hwnd));
  ok("/api/window/show");
  EXPECT_TRUE(eventuallyVisible(true));
  ok("/api/window/min");
  EXPECT_TRUE(eventuallyTrue([&] { return IsIconic(hwnd) != 0; }, 10s))
      << "min goes to the taskbar";
  EXPECT_TRUE(visible());
  ok("/api/window/show");
  EXPECT_TRUE(eventuallyTrue([&] { return !IsIconic(hwnd) && visible(); }, 10s));
  // A system move, which follows the mouse until its button is let go; here it ends by the
  // keyboard, as a move does, since no button is down.
  ok("/api/window/drag");
  const auto moving = [&] {
    GUITHREADINFO gi{};
    gi.cbSize = sizeof gi;
    return GetGUIThreadInfo(windowThread, &gi) && (gi.flags & GUI_INMOVESIZE) &&
           gi.hwndMoveSize == hwnd;
  };
  EXPECT_TRUE(eventuallyTrue(moving, 10s)) << "no system move";
  PostMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(eventuallyTrue([&] { return !moving(); }, 10s));
  ok("/api/window/minimize");
  EXPECT_TRUE(eventuallyVisible(false)) << "the window thread is still serving";
  ok("/api/window/quit");
  EXPECT_TRUE(loopEnded());
  EXPECT_FALSE(systemHasIcon(hwnd));
  // Without a window every route still answers and changes nothing.
  ok("/api/window/show");
  ok("/api/window/drag");
}

TEST_F(DesktopWindow, SecondStartShowsTheHiddenWindow) {
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_FALSE(visible());
  EXPECT_TRUE(anotherInstanceRunning(srv->base()));
  EXPECT_TRUE(eventuallyVisible(true));
  EXPECT_FALSE(IsIconic(hwnd));
}

TEST_F(DesktopWindow, TrayIconRemovedFromAnotherThread) {
  std::thread([] {
    removeTrayIcon();
    removeTrayIcon();  // any number of times
  }).join();
  EXPECT_FALSE(trayIconPresent());
  EXPECT_FALSE(systemHasIcon(hwnd));
  EXPECT_TRUE(visible());
  // The window goes on without it; a hide shows no balloon and fails nothing.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(visible());
  dispatchUI([this] { quitApp(hwnd); });
  EXPECT_TRUE(loopEnded());
}

}  // namespace
}  // namespace tv
