// Child processes on Windows. The child gets a console of its own without a window
// (CREATE_NO_WINDOW) in a process group of its own, and inherits exactly its standard handles:
// the handle list names them, so no other inheritable handle of the program (a socket, a pipe
// some library made inheritable) reaches it.
//
// passNetworkAdmin has nothing to do here: an elevated program's children are elevated too,
// and a child never gets more rights than its parent.
//
// Windows has no signals: kill() is TerminateProcess with exit code 1, so a killed child's code
// is 1, and terminate() asks with a CTRL_BREAK_EVENT, which a Go program such as the proxy core
// takes as an interrupt and a console program sees in its console control handler.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/command_line.h"
#include "base/format.h"
#include "base/held_file_windows.h"
#include "base/win_text.h"
#include "engine/process.h"

namespace tv {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Inheritable only so that the handle list may name it; the list keeps it from every other
// child.
HANDLE openInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE openOutput(const std::string& path) {
  if (!path.empty()) {
    const HANDLE h = openInheritable(widen(path), GENERIC_WRITE, CREATE_ALWAYS);
    if (h != INVALID_HANDLE_VALUE) return h;
  }
  return openInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
}

class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE>& inherit) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                    inherit.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// A console control event reaches only the processes of the sender's console, and the child
// has a console of its own, so this process joins that console for the moment of sending.
// A process belongs to one console at a time: the program leaves its own (when it has one) and
// rejoins it through another process attached to it. When it is alone on its console, leaving
// would destroy that console, so it doesn't ask and the caller ends the child at once.
bool sendCtrlBreak(DWORD pid) {
  static std::mutex consoleMu;  // the console is the whole process's
  std::lock_guard lock(consoleMu);
  DWORD members[64];
  const DWORD count = GetConsoleProcessList(members, 64);
  if (count > 64) return false;  // the list was not filled in
  DWORD rejoin = 0;
  if (count > 0) {
    for (DWORD i = 0; i < count; ++i) {
      if (members[i] != GetCurrentProcessId()) rejoin = members[i];
    }
    if (rejoin == 0 || !FreeConsole()) return false;
  } else {
    FreeConsole();  // no console to leave on Windows; Wine may hold one it does not list
  }
  bool sent = false;
  if (AttachConsole(pid)) {
    // The child leads its own process group; this process is not in it and is not reached.
    sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid) != 0;
    FreeConsole();
  }
  if (rejoin != 0) AttachConsole(rejoin);
  return sent;
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::start(const LaunchOptions& launch) {
  auto failure = [&](DWORD code) {
    return Error(sprintf("fork/exec %s: %s", launch.path, windowsErrorText(code)));
  };
  auto held = launch.image ? holdFileWith(launch.path, *launch.image, 0755) : Result<HANDLE>(INVALID_HANDLE_VALUE);
  if (!held) return Error(sprintf("fork/exec %s: %s", launch.path, held.error().message()));
  const Handle image(*held);  // until the process has started
  Handle in(openInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  Handle out(openOutput(launch.outputPath));
  if (!in.valid() || !out.valid()) return failure(GetLastError());

  // The list must not name a handle twice; standard output and standard error share one.
  std::vector<HANDLE> inherit{in.get(), out.get()};
  AttributeList attrs(inherit);
  if (!attrs.ok()) return failure(GetLastError());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = out.get();
  si.lpAttributeList = attrs.get();

  const std::wstring app = widen(launch.path);
  std::wstring cmdLine = widen(windowsCommandLine(launch.path, launch.args));
  const std::wstring dir = widen(launch.workDir);
  PROCESS_INFORMATION pi{};
  // The executable is named apart from the command line, so nothing is looked up on the search
  // path and a blank in its path can't make another program run.
  if (!CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
    return failure(GetLastError());
  }
  CloseHandle(pi.hThread);
  return std::shared_ptr<ChildProcess>(new ChildProcess(
      static_cast<long>(pi.dwProcessId), reinterpret_cast<std::intptr_t>(pi.hProcess)));
}

ChildProcess::~ChildProcess() {
  kill();
  wait();
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int ChildProcess::wait() {
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
  reap();
  std::lock_guard lock(mu_);
  return exitCode_;
}

bool ChildProcess::waitFor(std::chrono::milliseconds limit) {
  // A wait may be satisfied up to a clock tick early: the clock decides when the time is up, so
  // a grace never ends before it should.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
    const DWORD r = WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), ms);
    if (r == WAIT_OBJECT_0) break;
    if (r != WAIT_TIMEOUT || left.count() <= 0) return false;
  }
  reap();
  return true;
}

void ChildProcess::reap() {
  std::lock_guard lock(mu_);
  if (reaped_) return;
  reaped_ = true;
  DWORD code = 0;
  if (GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code)) {
    exitCode_ = static_cast<int>(code);
  }
}

// The handle stays open until the object goes, so it can only ever reach this process.
void ChildProcess::kill() {
  std::lock_guard lock(mu_);
  if (!reaped_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1);
}

bool ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (exited()) return true;
  if (sendCtrlBreak(static_cast<DWORD>(pid_)) && waitFor(grace)) return true;
  kill();
  return waitFor(grace);
}

}  // namespace tv
