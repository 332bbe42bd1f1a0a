/*
 * Runs the main window on Windows from creation to teardown and lets other threads reach it while
 * it lives. runDedicatedWindow builds the view, publishes it in mainView, adds style and tray
 * icon, loads the page and stays in the view's loop until that ends. Other callers take a copy of
 * mainView under its mutex. Window actions go through dispatchUI, so they run in the view's own
 * loop, and without a published view they do nothing.
 */
#include <windows.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/win_text.h"
#include "base/workdir.h"
#include "logging/log.h"
#include "shell/shell_windows.h"
#include "shell/web_view_windows.h"
#include "shell/window.h"

namespace tv {
namespace {

// Guards the pointer mainView itself, not calls on the view; it is held just long enough to copy,
// set or reset it.
std::mutex mainViewMu;
std::shared_ptr<WebView> mainView;

// The returned copy keeps the WebView object alive after the lock is gone, even if the window
// thread resets mainView meanwhile. Null before the window is published and after its loop ends.
std::shared_ptr<WebView> currentView() {
  std::lock_guard lock(mainViewMu);
  return mainView;
}

// Null when the DLL or the export is missing, so callers must test the result. A module loaded
// here is never freed, which keeps the pointers that callers store in statics valid.
template <class F>
F systemFunction(const wchar_t* dll, const char* name) {
  HMODULE m = GetModuleHandleW(dll);
  // Searching System32 alone keeps a DLL of the same name beside the executable from being loaded
  // instead.
  if (!m) m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

bool runWindow(const std::string& url) {
  const WindowSize size = scaledWindowSize(400, 700);
  WebViewOptions options;
  options.dataFolder = widen(workDir());
  options.width = size.width;
  options.height = size.height;

  const WebViewFactory factory = webViewFactory();
  std::shared_ptr<WebView> view;
  // Each failed try is followed by a pause, the last one too: six failures take at least 6 × 700
  // ms = 4.2 s before the caller learns there is no window.
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto made = factory(options);
    if (made) {
      view = std::move(*made);
      break;
    }
    // Once, not six times: why no window came (the runtime missing, most often).
    if (attempt == 0) logf("هشدار: پنجرهٔ برنامه ساخته نشد: %v", made.error().message());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  if (!view) return false;
  {
    // Published before navigate, so an action the page requests while loading already finds the
    // view.
    std::lock_guard lock(mainViewMu);
    mainView = view;
  }
  const HWND hwnd = view->window();
  styleWindow(hwnd);
  const bool tray = setupTray(hwnd);
  view->navigate(widen(url));
  view->run();
  if (tray) removeTrayIcon();
  {
    // Withdrawn before destroy, so a later currentView gets null instead of a view being torn
    // down.
    std::lock_guard lock(mainViewMu);
    mainView.reset();
  }
  view->destroy();
  return true;
}

}  // namespace

// The window, its loop and every dispatched function stay on the calling thread, which is the
// start thread for the program's whole life.
bool runDedicatedWindow(const std::string& url) {
  try {
    return runWindow(url);
  } catch (const std::exception& e) {
    logf("WebView2 در دسترس نبود؛ بازگشت به مرورگر: %v", std::string(e.what()));
  } catch (...) {
    logf("WebView2 در دسترس نبود؛ بازگشت به مرورگر: %v", std::string("unknown fault"));
  }
  // The exception may have come after the tray icon and mainView were set; clearing both makes
  // later dispatches do nothing.
  removeTrayIcon();
  {
    std::lock_guard lock(mainViewMu);
    mainView.reset();
  }
  return false;
}

WindowSize scaledWindowSize(int w, int h) {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto getDpiForSystem =
      systemFunction<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
  // 0 stands for an unknown DPI, when user32 has no such export.
  const unsigned dpi = getDpiForSystem ? getDpiForSystem() : 0;
  RECT work{};
  std::optional<WindowSize> area;
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    // A difference, because the work area need not start at 0: with a 60-pixel taskbar on the left
    // of a 1920-pixel screen, 1920 - 60 = 1860. If the query fails, area stays empty.
    area = WindowSize{static_cast<int>(work.right - work.left),
                      static_cast<int>(work.bottom - work.top)};
  }
  return scaleWindowSize(w, h, dpi, area);
}

void styleWindow(HWND hwnd) {
  using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const auto setAttribute =
      systemFunction<SetAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute");
  // The results are ignored: an attribute this Windows does not know leaves the window's look as
  // it was.
  if (setAttribute) {
    const DWORD on = 1, round = 2;
    setAttribute(hwnd, 20, &on, sizeof on);        // immersive dark mode
    setAttribute(hwnd, 19, &on, sizeof on);        // the same before Windows 10 20H1
    setAttribute(hwnd, 33, &round, sizeof round);  // rounded corners
  }
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(framelessStyle(style)));
  // Windows caches the frame, so the new style shows only after SWP_FRAMECHANGED; the other flags
  // keep size, position and stacking order.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// Blocks until the user answers, then returns IDYES, IDNO or IDCANCEL; 0 means the box could not
// be shown.
int askOnClose(HWND hwnd) {
  return MessageBoxW(hwnd, widen(std::string(closeQuestionText)).c_str(),
                     widen(std::string(closeQuestionTitle)).c_str(),
                     MB_YESNOCANCEL | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST);
}

// True means the script was handed to a view, not that it ran or succeeded.
bool evalJS(const std::string& script) {
  auto view = currentView();
  if (!view) return false;
  view->evaluate(widen(script));
  return true;
}

HWND mainHWND() {
  auto view = currentView();
  return view ? view->window() : nullptr;
}

void dispatchUI(std::function<void()> fn) {
  if (auto view = currentView()) view->dispatch(std::move(fn));
}

// "min" minimizes to the taskbar, while "minimize" hides the window in the tray. An unknown name
// is ignored.
void windowAction(const std::string& name) {
  void (*action)(HWND) = nullptr;
  if (name == "minimize") {
    action = hideToTray;
  } else if (name == "quit") {
    action = quitApp;
  } else if (name == "show") {
    action = showMainWindow;
  } else if (name == "min") {
    action = [](HWND h) { ShowWindow(h, SW_MINIMIZE); };
  } else if (name == "drag") {
    action = [](HWND h) {
      // The pressed button has given the mouse capture to a window; once released, the faked
      // caption press lets Windows run its own move loop.
      ReleaseCapture();
      SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    };
  }
  if (!action) return;
  dispatchUI([action] {
    // Looked up when the function runs, not when it is queued, as the window may be gone by then.
    if (HWND h = mainHWND()) action(h);
  });
}

}  // namespace tv
