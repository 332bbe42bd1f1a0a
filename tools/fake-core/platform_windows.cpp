#include <windows.h>

#include <string>

#include "platform.h"

namespace tv::fakecore {
namespace {

HANDLE stopRequested = nullptr;
volatile LONG lastRequest = -1;

BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  InterlockedExchange(&lastRequest, static_cast<LONG>(type));
  SetEvent(stopRequested);
  // A closed console ends the process once this returns; the main thread finishes first.
  if (type == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

const char* kind(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: return "file";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
  }
}

}  // namespace

// Windows offers no list of a process's handles; what matters to the tests is where the three
// standard handles lead (the rest is kept out by the parent's handle list).
std::string openDescriptors() {
  return std::string("stdin=") + kind(GetStdHandle(STD_INPUT_HANDLE)) +
         " stdout=" + kind(GetStdHandle(STD_OUTPUT_HANDLE)) +
         " stderr=" + kind(GetStdHandle(STD_ERROR_HANDLE));
}

std::string effectiveCapabilities() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "unknown";
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  if (!ok) return "unknown";
  return elevation.TokenIsElevated ? "elevated" : "not elevated";
}

void prepareStopRequests() {
  stopRequested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  // Started in a process group of its own, Ctrl+C arrives switched off; the real core takes it
  // all the same.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

std::string waitForStopRequest() {
  WaitForSingleObject(stopRequested, INFINITE);
  switch (InterlockedCompareExchange(&lastRequest, -1, -1)) {
    case CTRL_C_EVENT: return "CTRL_C";
    case CTRL_BREAK_EVENT: return "CTRL_BREAK";
    default: return "CTRL_CLOSE";
  }
}

}  // namespace tv::fakecore
