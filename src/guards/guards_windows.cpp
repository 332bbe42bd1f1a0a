#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/command_line.h"
#include "base/fs.h"
#include "base/win_text.h"
#include "guards/guards.h"

namespace tv {
namespace {

// Bound by name: the newer calls are missing from older systems, and the program must still load
// there.
template <class Fn>
Fn bindFunction(const wchar_t* dll, const char* name) {
  HMODULE m = GetModuleHandleW(dll);
  if (!m) m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// This process's arguments after its own path, quoted again for a new command line.
std::string ownArguments() {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return {};
  std::string out;
  for (int i = 1; i < n; ++i) {
    if (!out.empty()) out += ' ';
    out += quoteWindowsArgument(narrow(argv[i]));
  }
  LocalFree(argv);
  return out;
}

}  // namespace

void setDPIAware() {
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  using AwarenessFn = HRESULT(WINAPI*)(int);
  using AwareFn = BOOL(WINAPI*)();
  // Per-monitor aware, version 2.
  if (auto f = bindFunction<ContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (f(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
  }
  // Per-monitor aware.
  if (auto f = bindFunction<AwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (f(2) == S_OK) return;
  }
  if (auto f = bindFunction<AwareFn>(L"user32.dll", "SetProcessDPIAware")) f();
}

bool isAdmin() { return IsUserAnAdmin() != FALSE; }

// The elevated copy gets this copy's arguments, so a relaunch after an update keeps its
// "--updated" hand-over. This copy ends whether the prompt was accepted or declined.
void ensureElevated() {
  if (isAdmin()) return;
  const std::string exe = ownExecutablePath();
  if (exe.empty()) return;
  const std::wstring file = widen(exe);
  const std::wstring dir = widen(parentDir(exe));
  const std::wstring params = widen(ownArguments());
  ShellExecuteW(nullptr, L"runas", file.c_str(), params.empty() ? nullptr : params.c_str(),
                dir.c_str(), SW_SHOWNORMAL);
  std::fflush(nullptr);
  ExitProcess(0);
}

long long currentProcessID() { return static_cast<long long>(GetCurrentProcessId()); }

void waitForProcessExit(std::uint32_t pid, std::chrono::milliseconds limit) {
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return;
  WaitForSingleObject(h, static_cast<DWORD>(std::max<long long>(0, limit.count())));
  CloseHandle(h);
}

}  // namespace tv
