// netsh.exe of the system directory, without a shell: the commands go to its standard input, so
// no text of them is ever read as a command line.
#include <windows.h>

#include <thread>

#include "base/format.h"
#include "base/win_text.h"
#include "netcfg/netsh.h"

namespace tv {
namespace {

struct HandleGuard {
  HANDLE h = nullptr;
  ~HandleGuard() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose child end alone is inheritable.
bool makePipe(HandleGuard& read, HandleGuard& write, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read.h, &write.h, &sa, 0)) return false;
  return SetHandleInformation(childReads ? write.h : read.h, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

Status runNetsh(const std::vector<std::string>& commands) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Error(windowsErrorText(GetLastError()));
  const std::wstring path = std::wstring(dir, n) + L"\\netsh.exe";

  HandleGuard inRead, inWrite, outRead, outWrite;
  if (!makePipe(inRead, inWrite, true)) {
    return errorf("runNetsh stdin pipe - %w", Error(windowsErrorText(GetLastError())));
  }
  if (!makePipe(outRead, outWrite, false)) return Error(windowsErrorText(GetLastError()));

  // Only the two pipe ends are handed down, not every inheritable handle of the program.
  HANDLE inherit[2] = {inRead.h, outWrite.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attrBuf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof inherit, nullptr, nullptr)) {
    return Error(windowsErrorText(GetLastError()));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = inRead.h;
  si.StartupInfo.hStdOutput = outWrite.h;
  si.StartupInfo.hStdError = outWrite.h;
  si.lpAttributeList = attrs;
  std::wstring cmdLine = L"\"" + path + L"\"";
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(path.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                     &si.StartupInfo, &pi);
  const DWORD startErr = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  // The child holds its own copies now; ours would keep the pipes from ever ending.
  inRead.reset();
  outWrite.reset();
  if (!started) {
    return netshOutcome(Error(sprintf("%s: %s", narrow(path), windowsErrorText(startErr))), "");
  }
  CloseHandle(pi.hThread);
  HandleGuard process{pi.hProcess};

  // Fed from a second thread while this one reads, so a long list can't block on a full output pipe.
  const std::string input = netshInput(commands);
  std::thread feeder([&] {
    DWORD written = 0;
    for (std::size_t at = 0; at < input.size(); at += written) {
      if (!WriteFile(inWrite.h, input.data() + at, DWORD(input.size() - at), &written, nullptr)) break;
    }
    inWrite.reset();
  });
  std::string output;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(outRead.h, buf, sizeof buf, &got, nullptr) && got > 0) output.append(buf, got);
  feeder.join();

  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 0;
  std::optional<Error> processError;
  if (!GetExitCodeProcess(process.h, &code)) {
    processError = Error(windowsErrorText(GetLastError()));
  } else if (code != 0) {
    processError = Error(sprintf("exit status %d", code));
  }
  return netshOutcome(processError, output);
}

}  // namespace tv
