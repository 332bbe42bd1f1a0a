#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdio>

#include "app/platform_main.h"
#include "shell/window.h"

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

// The program's installer and uninstaller ask a running program to end through this event, as
// its tray's "Exit" would: the connection closed and the routes put back, which a forced end
// leaves to the next start. One program runs per machine (it holds the local port), so the name
// is the machine's. Only administrators and the system may open it; an event of that name that
// is already there is someone else's, and then the program keeps one without a name.
constexpr wchar_t endEventName[] = L"Global\\TarvelinEnd";

HANDLE makeEndEvent() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)",
                                                           SDDL_REVISION_1, &sd, nullptr)) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const HANDLE h = CreateEventW(&sa, TRUE, FALSE, endEventName);
    const DWORD err = GetLastError();
    LocalFree(sd);
    if (h && err != ERROR_ALREADY_EXISTS) return h;
    if (h) CloseHandle(h);
  }
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// While a window runs, the start thread is in its loop, not in waitForTermination: an end request
// closes the window as the tray's "Exit" does, and the start sequence goes on from there. The
// window may not be there yet, so the request is passed on until the process ends.
DWORD WINAPI closeWindowOnEndRequest(void*) {
  for (;;) {
    WaitForSingleObject(endRequested, INFINITE);
    windowAction("quit");
    Sleep(250);
  }
}

}  // namespace

// From now on a Ctrl+C, a closed console or the installer's request no longer ends the process on
// the spot: only waitForTermination, or the window's own end, acts on it, as the signals are
// handled on Linux.
void prepareProcess() {
  borrowParentConsole();
  endRequested = makeEndEvent();
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  if (const HANDLE t = CreateThread(nullptr, 0, closeWindowOnEndRequest, nullptr, 0, nullptr)) {
    CloseHandle(t);
  }
}

void waitForTermination() { WaitForSingleObject(endRequested, INFINITE); }

}  // namespace tv
