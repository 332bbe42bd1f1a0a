/*
 * Finds programs beside the running test, detects Wine, polls conditions and splits command lines,
 * by way of Win32 calls.
 */
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <thread>

#include "support/windows_test.h"

namespace tv::test {

std::string besideTests(const std::string& exeName) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(std::wstring(self, n)).parent_path() / exeName).string();
}

bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool eventuallyTrue(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a limit of zero.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::wstring> commandLineArgs(const std::wstring& line) {
  int n = 0;
  LPWSTR* a = CommandLineToArgvW(line.c_str(), &n);
  if (!a) return {};
  // The pointers and their strings share one block, so they are copied before the single
  // LocalFree.
  std::vector<std::wstring> out(a, a + n);
  LocalFree(a);
  return out;
}

}  // namespace tv::test
