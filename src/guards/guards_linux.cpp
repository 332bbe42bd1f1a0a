#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/fs.h"
#include "guards/guards.h"

extern char** environ;

namespace tv {

// Per-monitor DPI awareness is a Windows concern.
void setDPIAware() {}

bool isAdmin() {
  if (geteuid() == 0) return true;
  // CAP_NET_ADMIN (bit 12) in the effective set is enough for the tunnel and routes.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (caps >> 12) & 1ULL;
    }
  }
  return false;
}

void ensureElevated() {
  if (isAdmin()) return;
  const std::string exe = ownExecutablePath();
  const char* pkexec = "/usr/bin/pkexec";
  if (exe.empty() || !fileExists(pkexec)) return;  // go on unelevated
  char* argv[] = {const_cast<char*>(pkexec), const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  (void)posix_spawn(&pid, pkexec, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  std::_Exit(0);
}

void waitForProcessExit(std::uint32_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  (void)poll(&p, 1, static_cast<int>(limit.count()));
  close(fd);
}

}  // namespace tv
