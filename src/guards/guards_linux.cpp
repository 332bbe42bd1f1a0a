#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/fs.h"
#include "guards/guards.h"
#include "logging/log.h"
#include "update/package.h"

namespace tv {

// Per-monitor DPI awareness is a Windows concern.
void setDPIAware() {}

bool isAdmin() {
  // CAP_NET_ADMIN (bit 12) in the effective set is enough for the tunnel and routes; root
  // without it (in a container, say) can't make them either.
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

// No restart as root: that copy would use root's folders and open the user's browser as root.
// The right to configure the network is a file capability that the installation grants.
void ensureElevated() {
  if (isAdmin()) return;
  // The packaged program's capability is its package's to grant (postinst); a setcap by hand
  // would not outlive the next update of the package.
  const std::string exe = ownExecutablePath();
  logf("هشدار: برنامه دسترسی CAP_NET_ADMIN ندارد و اتصال ممکن نیست؛ برای دادن این دسترسی: %s",
       runningFromPackage(exe) ? std::string("sudo dpkg-reconfigure tarvelin")
                               : "sudo setcap cap_net_admin=ep " + exe);
}

long long currentProcessID() { return static_cast<long long>(getpid()); }

void waitForProcessExit(std::uint32_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  (void)poll(&p, 1, static_cast<int>(limit.count()));
  close(fd);
}

}  // namespace tv
