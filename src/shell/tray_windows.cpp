/*
 * Puts the program's icon in the notification area and takes over the main window's messages, so
 * that closing or minimising can lead to the tray. setupTray comes first: it adds the icon, builds
 * the menu and puts trayWndProc in front of the window's former procedure, which still gets the
 * messages trayWndProc passes on. Clicks on the icon and choices in its menu both come back to
 * that window as messages. trayMu guards the icon's record and its added flag together.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "base/win_text.h"
#include "shell/shell_windows.h"
#include "shell/window.h"

namespace tv {
namespace {

// Not recursive, so code holding it must not call balloon, removeTrayIcon or trayIconPresent.
std::mutex trayMu;
notifyIconDataW trayData{};
bool trayAdded = false;
HMENU trayMenu = nullptr;
WNDPROC oldWndProc = nullptr;

// n counts UTF-16 units, not bytes: 128 for SzTip, 256 for SzInfo, 64 for SzInfoTitle.
void copyInto(WCHAR* dst, std::size_t n, const std::string& s) {
  copyUTF16(reinterpret_cast<char16_t*>(dst), n, utf16(s));
}

BOOL notify(DWORD message, notifyIconDataW* data) {
  return Shell_NotifyIconW(message, reinterpret_cast<NOTIFYICONDATAW*>(data));
}

// The window thread never waits for the engine.
void stopEngineInBackground() {
  // Detached, so nobody waits for the result; with no hook set nothing is started.
  if (const auto& stop = shellHooks().stopEngine) std::thread(stop).detach();
}

void appendItem(HMENU menu, UINT id, const std::string& caption) {
  AppendMenuW(menu, MF_STRING, id, widen(caption).c_str());
}

// The ids 1, 2 and 3 come back in WM_COMMAND, where trayWndProc switches on the same numbers;
// change both together.
HMENU buildTrayMenu() {
  const HMENU menu = CreatePopupMenu();
  appendItem(menu, 1, "نمایش Tarvelin");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  appendItem(menu, 2, "قطع اتصال");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  appendItem(menu, 3, "خروج");
  return menu;
}

}  // namespace

// Run it once per window: a second run would save trayWndProc as its own predecessor, and
// forwarded messages would then call it without end.
bool setupTray(HWND hwnd) {
  const HMODULE module = GetModuleHandleW(nullptr);
  notifyIconDataW record{};
  record.CbSize = sizeof record;
  record.HWnd = hwnd;
  record.UID = 1;
  record.UFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.UCallbackMessage = trayCallbackMessage;
  record.HIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0,
                                               LR_DEFAULTSIZE | LR_CREATEDIBSECTION));
  copyInto(record.SzTip, 128, "Tarvelin");
  // On failure the window's procedure is still untouched, so closing and minimising keep their
  // former behaviour.
  if (!notify(NIM_ADD, &record)) return false;
  {
    std::lock_guard lock(trayMu);
    trayData = record;
    trayAdded = true;
  }
  trayMenu = buildTrayMenu();
  oldWndProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(trayWndProc)));
  return true;
}

// The flag makes a second call do nothing. That happens on each quit: quitApp removes the icon,
// and the WM_DESTROY that follows asks again.
void removeTrayIcon() {
  std::lock_guard lock(trayMu);
  if (!trayAdded) return;
  notify(NIM_DELETE, &trayData);
  trayAdded = false;
}

bool trayIconPresent() {
  std::lock_guard lock(trayMu);
  return trayAdded;
}

void balloon(const std::string& title, const std::string& text) {
  std::lock_guard lock(trayMu);
  if (!trayAdded) return;
  // NIF_INFO alone tells the shell to take just the notice from the record; icon, tip and callback
  // stay as they were added.
  trayData.UFlags = NIF_INFO;
  trayData.DwInfoFlags = NIIF_INFO;
  std::memset(trayData.SzInfo, 0, sizeof trayData.SzInfo);
  std::memset(trayData.SzInfoTitle, 0, sizeof trayData.SzInfoTitle);
  copyInto(trayData.SzInfo, 256, text);
  copyInto(trayData.SzInfoTitle, 64, title);
  notify(NIM_MODIFY, &trayData);
}

void showMainWindow(HWND hwnd) {
  ShowWindow(hwnd, SW_SHOW);
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

void hideToTray(HWND hwnd) {
  ShowWindow(hwnd, SW_HIDE);
  const auto& connection = shellHooks().connection;
  // Without a connection hook the pair is false and an empty name, so the notice is the one for a
  // stopped connection.
  const auto [connected, name] = connection ? connection() : std::pair<bool, std::string>{};
  const BalloonText b = hiddenBalloon(connected, name);
  balloon(b.title, b.text);
}

void quitApp(HWND hwnd) {
  removeTrayIcon();
  stopEngineInBackground();
  DestroyWindow(hwnd);
}

void showTrayMenu(HWND hwnd) {
  // A popup menu of a notification icon closes on a click elsewhere only if its window is in the
  // foreground; the empty message posted afterwards completes that arrangement.
  SetForegroundWindow(hwnd);
  POINT p{};
  GetCursorPos(&p);
  TrackPopupMenu(trayMenu, TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd, nullptr);
  PostMessageW(hwnd, WM_NULL, 0, 0);
}

// Returning 0 ends a message here; the others go on to oldWndProc, including the web view's own
// queue message.
LRESULT CALLBACK trayWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DESTROY:
      removeTrayIcon();
      return CallWindowProcW(oldWndProc, hwnd, msg, wp, lp);
    case WM_CLOSE: {
      const auto& pageAlive = shellHooks().pageAlive;
      // When the page takes the request, the window stays as it is and the page decides what
      // follows. Otherwise the native question is asked: Yes hides, No quits, and another answer
      // leaves the window open.
      if (pageAlive && pageAlive() &&
          evalJS("window.onCloseRequested&&window.onCloseRequested()")) {
        return 0;
      }
      switch (askOnClose(hwnd)) {
        case IDYES:
          hideToTray(hwnd);
          break;
        case IDNO:
          quitApp(hwnd);
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1:
          showMainWindow(hwnd);
          break;
        case 2:
          stopEngineInBackground();
          break;
        case 3:
          quitApp(hwnd);
          break;
        default:
          break;
      }
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wp itself, so they are masked off: 0xF022 still counts
      // as SC_MINIMIZE, 0xF020.
      if ((wp & 0xFFF0) == SC_MINIMIZE) {
        hideToTray(hwnd);
        return 0;
      }
      return CallWindowProcW(oldWndProc, hwnd, msg, wp, lp);
    case trayCallbackMessage:
      // The record asks for no newer icon version, so lp carries the mouse message itself.
      switch (static_cast<UINT>(lp & 0xFFFFFFFF)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          showMainWindow(hwnd);
          break;
        case WM_RBUTTONUP:
          showTrayMenu(hwnd);
          break;
        default:
          break;
      }
      return 0;
    default:
      return CallWindowProcW(oldWndProc, hwnd, msg, wp, lp);
  }
}

}  // namespace tv
