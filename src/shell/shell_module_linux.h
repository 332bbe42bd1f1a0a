#pragma once
// The contract between the program and its desktop shell module (libtarvelin-shell.so beside the
// executable), which carries the GTK window, the tray icon and the notifications. The program
// loads it only when a window is wanted, so a run without one never maps GTK and WebKitGTK.
// Plain C types only: the module has a C++ runtime of its own.
#include <stddef.h>

extern "C" {

// Raised whenever a structure below changes.
#define TV_SHELL_ABI 2u

// What the module asks of the program; called on the window thread.
struct TvShellHost {
  void* ctx;
  // True once the page has asked for its status (it can then answer a close request).
  bool (*uiAlive)(void* ctx);
  // Stops the connection engine in a background task; returns at once.
  void (*stopEngine)(void* ctx);
  // The engine's snapshot: whether it is connected; the server's name goes into name (cut to
  // cap - 1 bytes, always ended by a zero byte).
  bool (*engineState)(void* ctx, char* name, size_t cap);
  // A line for the application log.
  void (*log)(void* ctx, const char* line);
};

struct TvShellWindow {
  const char* url;            // the page
  const char* dataDir;        // the web view's data folder (the page's local storage)
  const unsigned char* icon;  // the program's icon image (SVG)
  size_t iconSize;
  // Readable when the process is asked to end (a signalfd of the termination signals): the
  // window then quits as the user's quit does. -1 for none.
  int terminationFd;
  // When the program started, in milliseconds since the Unix epoch (the clock of the page's
  // performance.timeOrigin): the log says how long after it the page first painted.
  double startedMs;
};

struct TvShellModule {
  unsigned abi;  // TV_SHELL_ABI
  // Makes the window and runs its loop on the calling thread: 1 once the window was shown and
  // has ended, 0 when none could be made (the display can't be opened, for one). Called once.
  int (*run)(const struct TvShellHost* host, const struct TvShellWindow* window);
  // Queues fn(arg) for the window thread; from any thread. False (fn not called) when no
  // window runs.
  bool (*post)(void (*fn)(void* arg), void* arg);
  // Queues one of the window actions ("minimize", "quit", "show", "min", "drag") for the window
  // thread; from any thread. Nothing when no window runs.
  void (*action)(const char* name);
};

// The module's one export.
const struct TvShellModule* tarvelin_shell_module(void);
}
