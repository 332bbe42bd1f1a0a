/*
 * Opens an address in an installed Chromium-family browser as an application window, or passes it
 * to the system's URL handler through rundll32. openBrowser drives the whole path: chromiumBrowser
 * looks in the usual install folders and then in the registry, browserCommand builds the command
 * line, and CreateProcessW starts it. Windows hands a new process one string instead of an
 * argument list, so paths and the address go through quoteArgument first.
 */
#include <windows.h>

#include <array>
#include <vector>

#include "base/win_text.h"
#include "shell/shell_windows.h"
#include "shell/window.h"

namespace tv {
namespace {

std::wstring environment(const wchar_t* name) {
  // Without a buffer the call returns the size with the terminating zero, with a large enough one
  // the length without it: a value of 4 characters gives n = 5, then got = 4.
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::vector<wchar_t> buf(n + 1, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, buf.data(), n + 1);
  // A result above n means the variable grew between the two calls; it then counts as unset.
  return got > 0 && got <= n ? std::wstring(buf.data(), got) : std::wstring();
}

bool fileExists(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
}

// The default value of the application's App Paths key under root, or "".
std::wstring appPath(HKEY root, const wchar_t* exe) {
  std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  key += exe;
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return {};
  std::wstring value;
  DWORD type = 0, bytes = 0;
  // The first query fetches only type and size, in bytes. Registry strings may be stored without a
  // terminating zero, so the buffer gets one zeroed element more than the data needs.
  if (RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(wchar_t)) {
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes) ==
        ERROR_SUCCESS) {
      // Assigning from the pointer stops at the first zero, which keeps a stored terminator out of
      // the value.
      value = buf.data();
    }
  }
  RegCloseKey(h);
  return value;
}

std::wstring systemProgram(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // A result of MAX_PATH or more means the buffer was too small and holds no usable path.
  if (n == 0 || n >= MAX_PATH) return name;
  return std::wstring(dir, n) + L"\\" + name;
}

}  // namespace

std::wstring chromiumBrowser() {
  const std::wstring pf = environment(L"ProgramFiles");
  const std::wstring pf86 = environment(L"ProgramFiles(x86)");
  const std::wstring local = environment(L"LOCALAPPDATA");
  // The order is the preference: Edge is taken before Chrome where both are installed.
  const std::array<std::wstring, 13> candidates = {
      pf86 + L"\\Microsoft\\Edge\\Application\\msedge.exe",
      pf + L"\\Microsoft\\Edge\\Application\\msedge.exe",
      pf + L"\\Google\\Chrome\\Application\\chrome.exe",
      pf86 + L"\\Google\\Chrome\\Application\\chrome.exe",
      local + L"\\Google\\Chrome\\Application\\chrome.exe",
      pf + L"\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      pf86 + L"\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      local + L"\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      pf + L"\\Vivaldi\\Application\\vivaldi.exe",
      local + L"\\Vivaldi\\Application\\vivaldi.exe",
      local + L"\\Programs\\Opera\\opera.exe",
      pf + L"\\Chromium\\Application\\chrome.exe",
      local + L"\\Chromium\\Application\\chrome.exe",
  };
  for (const auto& c : candidates) {
    if (fileExists(c)) return c;
  }
  // App Paths finds browsers installed elsewhere. For each name the user's key is tried before the
  // machine's, and the file is checked because a key can outlast its program.
  for (const wchar_t* exe :
       {L"msedge.exe", L"chrome.exe", L"brave.exe", L"vivaldi.exe", L"opera.exe"}) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      const std::wstring p = appPath(root, exe);
      if (!p.empty() && fileExists(p)) return p;
    }
  }
  return {};
}

// The rules CommandLineToArgvW and the C runtime read arguments by: quotes around anything with
// a blank, tab or quote; backslashes doubled only before a quote.
std::wstring quoteArgument(const std::wstring& arg) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are counted, not written, until the next character shows whether they must be
  // doubled.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash before a quote becomes three: two for itself and one to escape the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows, so trailing backslashes double as well; otherwise the last one
  // would escape it.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

BrowserCommand browserCommand(const std::wstring& browser, const std::wstring& url,
                              const std::wstring& appData) {
  if (!browser.empty()) {
    // The program's path is repeated as the first word, since programs expect their own name
    // there.
    return {browser, quoteArgument(browser) + L" " + quoteArgument(L"--app=" + url) + L" " +
                         quoteArgument(L"--window-size=440,820") + L" " +
                         quoteArgument(L"--user-data-dir=" + appData + L"\\Tarvelin\\web")};
  }
  // By its full path: the program runs elevated, and a search would try the current folder first.
  const std::wstring rundll32 = systemProgram(L"rundll32.exe");
  return {rundll32,
          quoteArgument(rundll32) + L" url.dll,FileProtocolHandler " + quoteArgument(url)};
}

void openBrowser(const std::string& url) {
  const BrowserCommand cmd = browserCommand(chromiumBrowser(), widen(url), environment(L"APPDATA"));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, so it gets a modifiable copy.
  std::wstring line = cmd.commandLine;
  // No handle of ours goes with it (the local API's socket above all).
  if (CreateProcessW(cmd.program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &si, &pi)) {
    // Closing the handles does not end the browser; it only gives up this process's references to
    // it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace tv
