#include <windows.h>

#include <cstdio>

#include "app/platform_main.h"

namespace tv {
namespace {

HANDLE endRequested = nullptr;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(endRequested);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns; holding on gives the main thread
      // its few seconds to stop the engine and end the process itself.
      SetEvent(endRequested);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// A desktop program has no console of its own. Started from a command prompt, it writes its
// start line into that prompt's console; standard handles it was given (a pipe, a file) win.
void borrowParentConsole() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

// From now on a Ctrl+C or a closed console no longer ends the process on the spot: only
// waitForTermination acts on it, as the signals are handled on Linux.
void prepareProcess() {
  borrowParentConsole();
  endRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void waitForTermination() { WaitForSingleObject(endRequested, INFINITE); }

}  // namespace tv
