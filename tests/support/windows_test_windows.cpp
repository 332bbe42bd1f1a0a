#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/win_text.h"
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

namespace {

// Starts the helper with the arguments, with a hidden console of its own and leading its own
// process group, as the program starts its children.
HANDLE startHelper(const std::wstring& args, DWORD* pid) {
  const std::wstring exe = std::filesystem::path(besideTests("tarvelin-proc-helper.exe")).wstring();
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    return nullptr;
  }
  CloseHandle(pi.hThread);
  if (pid) *pid = pi.dwProcessId;
  return pi.hProcess;
}

}  // namespace

bool consoleBreakReachesAChild() {
  static const bool reaches = [] {
    // A helper that does not start is a fault for the test to show, not something the system
    // lacks.
    DWORD pid = 0;
    const HANDLE target = startHelper(L"on-break end", &pid);
    if (!target) return true;
    // Before its handler is in place the event ends the target all the same: either way it ends.
    const HANDLE sender = startHelper(L"send-break " + std::to_wstring(pid), nullptr);
    if (!sender) {
      TerminateProcess(target, 1);
      CloseHandle(target);
      return true;
    }
    DWORD sent = 1;
    if (WaitForSingleObject(sender, 10000) != WAIT_OBJECT_0) TerminateProcess(sender, 1);
    GetExitCodeProcess(sender, &sent);
    CloseHandle(sender);
    const bool ended = sent == 0 && WaitForSingleObject(target, 5000) == WAIT_OBJECT_0;
    TerminateProcess(target, 1);
    CloseHandle(target);
    return ended;
  }();
  return reaches;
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

std::optional<std::wstring> recordedCommandLine(const std::filesystem::path& record) {
  const auto bytes = readFile(narrow(record.wstring()));
  if (!bytes) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes->data()),
                      bytes->size() / sizeof(wchar_t));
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
