// tarvelin-proc-helper: a child for the Windows process tests. It reports what it was given
// (arguments, console, folder, handles) and behaves as told towards a request to end.
//
//   args ...          prints every argument as the system splits the command line, one per line
//   console           prints whether it has a console window, and a line on standard error
//   cwd               prints its working folder
//   probe-handle HEX  peeks into the pipe the parent named by its handle value
//   on-break end|ignore  prints "ready", then ends with code 0 on CTRL_BREAK or ignores it
//   send-break PID    joins the console of process PID and sends its group CTRL_BREAK, straight
//                     through the system; ends with code 0 when the system took it
//   tree N OUT        starts a child "tree N-1 OUT" (when N > 0) whose output goes to OUT<N-1>,
//                     prints the child's id and sleeps
//   exit N            ends with code N
//   relaunch script|direct  starts itself again as the update does after the swap, prints its
//                     id and ends
//   (no arguments), --updated PID  the copy started again: writes "started" and its arguments,
//                     one per line, to the file named by TARVELIN_HELPER_RECORD
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/win_text.h"
#include "engine/process.h"
#include "update/platform.h"

namespace {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<std::string> arguments() {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(tv::narrow(w[i]));
  LocalFree(w);
  return out;
}

HANDLE breakEvent = nullptr;

BOOL WINAPI onControl(DWORD type) {
  if (type != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(breakEvent);
  return TRUE;
}

[[noreturn]] void sleepForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace

int main() {
  // Lines end in "\n" alone, as the tests compare them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const auto args = arguments();
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "args") {
    for (std::size_t i = 1; i < args.size(); ++i) say("[" + args[i] + "]");
    return 0;
  }
  if (mode == "console") {
    say(GetConsoleWindow() == nullptr ? "window: none" : "window: shown");
    std::fputs("to standard error\n", stderr);
    return 0;
  }
  if (mode == "cwd") {
    wchar_t buf[MAX_PATH];
    say(tv::narrow(std::wstring(buf, GetCurrentDirectoryW(MAX_PATH, buf))));
    return 0;
  }
  if (mode == "probe-handle" && args.size() == 2) {
    const auto h = reinterpret_cast<HANDLE>(std::strtoull(args[1].c_str(), nullptr, 16));
    char buf[64];
    DWORD got = 0;
    const bool seen = PeekNamedPipe(h, buf, sizeof buf, &got, nullptr, nullptr) &&
                      std::string(buf, got) == "inherited";
    say(seen ? "handle: visible" : "handle: not visible");
    return 0;
  }
  if (mode == "on-break" && args.size() == 2) {
    breakEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onControl, TRUE);
    say("ready");
    WaitForSingleObject(breakEvent, INFINITE);
    if (args[1] == "end") {
      say("break received");
      return 0;
    }
    say("break ignored");
    sleepForever();
  }
  if (mode == "send-break" && args.size() == 2) {
    const auto pid = static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 10));
    FreeConsole();
    return AttachConsole(pid) && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid) ? 0 : 1;
  }
  if (mode == "tree" && args.size() == 3) {
    const int depth = std::atoi(args[1].c_str());
    std::shared_ptr<tv::ChildProcess> child;
    if (depth > 0) {
      tv::LaunchOptions launch;
      launch.path = tv::ownExecutablePath();
      launch.args = {"tree", std::to_string(depth - 1), args[2]};
      launch.outputPath = args[2] + std::to_string(depth - 1);
      auto started = tv::ChildProcess::start(launch);
      if (!started) {
        say("start failed: " + started.error().message());
        return 1;
      }
      child = *started;
      say("child " + std::to_string(child->pid()));
    }
    sleepForever();
  }
  if (mode == "exit" && args.size() == 2) return std::atoi(args[1].c_str());
  if (mode == "relaunch" && args.size() == 2) {
    if (args[1] == "script") tv::relaunchSelf(tv::ownExecutablePath());
    else tv::directRelaunch(tv::ownExecutablePath());
    say(std::to_string(GetCurrentProcessId()));
    return 0;
  }
  if (mode.empty() || mode == "--updated") {
    const char* record = std::getenv("TARVELIN_HELPER_RECORD");
    if (!record) return 2;
    std::string text = "started\n";
    for (const auto& a : args) text += a + "\n";
    return tv::writeFileAtomic(record, text) ? 0 : 1;
  }
  std::fputs("unknown mode\n", stderr);
  return 2;
}
