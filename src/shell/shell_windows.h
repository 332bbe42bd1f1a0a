#pragma once
// The Windows desktop shell's own operations on the main window and the tray.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstddef>
#include <string>

#include "shell/desktop.h"

namespace tv {

// The main window (8.1).
WindowSize scaledWindowSize(int w, int h);
void styleWindow(HWND hwnd);
int askOnClose(HWND hwnd);
bool evalJS(const std::string& script);
HWND mainHWND();

// The tray (8.2).
bool setupTray(HWND hwnd);
void showMainWindow(HWND hwnd);
void hideToTray(HWND hwnd);
void quitApp(HWND hwnd);
void balloon(const std::string& title, const std::string& text);
void showTrayMenu(HWND hwnd);
LRESULT CALLBACK trayWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
bool trayIconPresent();
inline constexpr UINT trayCallbackMessage = WM_APP + 1;

// The record Shell_NotifyIconW takes, in the 64-bit layout the tray code relies on.
struct notifyIconDataW {
  DWORD CbSize;
  HWND HWnd;
  UINT UID;
  UINT UFlags;
  UINT UCallbackMessage;
  HICON HIcon;
  WCHAR SzTip[128];
  DWORD DwState;
  DWORD DwStateMask;
  WCHAR SzInfo[256];
  UINT UVersion;
  WCHAR SzInfoTitle[64];
  DWORD DwInfoFlags;
  GUID GuidItem;
  HICON HBalloonIcon;
};
static_assert(sizeof(notifyIconDataW) == 976);
static_assert(sizeof(notifyIconDataW) == sizeof(NOTIFYICONDATAW));
static_assert(offsetof(notifyIconDataW, HWnd) == 8 && offsetof(notifyIconDataW, UID) == 16);
static_assert(offsetof(notifyIconDataW, UFlags) == 20 &&
              offsetof(notifyIconDataW, UCallbackMessage) == 24);
static_assert(offsetof(notifyIconDataW, HIcon) == 32 && offsetof(notifyIconDataW, SzTip) == 40);
static_assert(offsetof(notifyIconDataW, DwState) == 296 &&
              offsetof(notifyIconDataW, SzInfo) == 304);
static_assert(offsetof(notifyIconDataW, UVersion) == 816 &&
              offsetof(notifyIconDataW, SzInfoTitle) == 820);
static_assert(offsetof(notifyIconDataW, DwInfoFlags) == 948 &&
              offsetof(notifyIconDataW, GuidItem) == 952);
static_assert(offsetof(notifyIconDataW, HBalloonIcon) == 968);
static_assert(offsetof(notifyIconDataW, SzTip) == offsetof(NOTIFYICONDATAW, szTip));
static_assert(offsetof(notifyIconDataW, SzInfo) == offsetof(NOTIFYICONDATAW, szInfo));
static_assert(offsetof(notifyIconDataW, SzInfoTitle) == offsetof(NOTIFYICONDATAW, szInfoTitle));
static_assert(offsetof(notifyIconDataW, HBalloonIcon) == offsetof(NOTIFYICONDATAW, hBalloonIcon));
static_assert(sizeof(WCHAR) == sizeof(char16_t));

// The page through the browser: chromiumBrowser (8.3).
std::wstring chromiumBrowser();
// The program and command line openBrowser starts: the browser with its three arguments, or
// the system's handler through rundll32.
struct BrowserCommand {
  std::wstring program;
  std::wstring commandLine;
};
BrowserCommand browserCommand(const std::wstring& browser, const std::wstring& url,
                              const std::wstring& appData);
// One argument quoted for CommandLineToArgvW and the C runtime.
std::wstring quoteArgument(const std::wstring& arg);

}  // namespace tv
