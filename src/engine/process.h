#pragma once
// Child processes that inherit nothing but their three standard streams, and that are watched
// through a handle bound to that one process, so a recycled process id is never signalled.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv {

struct LaunchOptions {
  std::string path;               // the executable
  std::vector<std::string> args;  // the arguments after the program name
  std::string workDir;            // "" keeps the caller's working directory
  // Standard output and standard error both go to this file, which is created when missing and
  // emptied. When it is "" or can't be opened, the output is discarded.
  std::string outputPath;
  // Hands the program this process's right to configure the network (CAP_NET_ADMIN on Linux),
  // which a program does not otherwise inherit. Nothing else is passed on. Windows children of
  // an elevated program are elevated anyway.
  bool passNetworkAdmin = false;
  // The program's bytes, when this program carries them (not owned; read during start). The
  // process then runs exactly these bytes, whatever the file at path holds or comes to hold
  // meanwhile, and path only names the program. Linux runs them from a sealed memory file
  // (passed to the child as descriptor 3, which it keeps); Windows writes them to path when the
  // file there differs and holds it against change until the process has started.
  const std::string* image = nullptr;
};

class ChildProcess {
 public:
  // Starts the program; the error carries the path and the system's reason.
  static Result<std::shared_ptr<ChildProcess>> start(const LaunchOptions& launch);

  // A process still running is killed; either way it is reaped, so no zombie stays behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  long pid() const { return pid_; }

  // Blocks until the process has ended; returns its exit code (on Linux 128 + the signal number
  // when a signal ended it; on Windows 1 after kill(); -1 when the code could not be collected).
  int wait();
  // Waits at most the given time; true when the process has ended.
  bool waitFor(std::chrono::milliseconds limit);
  // True once the process has ended; never blocks.
  bool exited() { return waitFor(std::chrono::milliseconds(0)); }
  // Ends the process at once. Harmless after it has ended: the handle can only ever reach this
  // process, never another that was given the same id later.
  void kill();
  // Asks the process to end (SIGTERM on Linux, CTRL_BREAK on Windows, so it can undo what it set
  // up), gives it grace to do so, then ends it at once and waits up to grace again. True once it
  // has ended.
  bool terminate(std::chrono::milliseconds grace);

 private:
  ChildProcess(long pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
  void reap();

  const long pid_;
  const std::intptr_t handle_;  // pidfd here, process handle on Windows
  std::mutex mu_;               // guards the two fields below
  bool reaped_ = false;
  int exitCode_ = -1;
};

}  // namespace tv
