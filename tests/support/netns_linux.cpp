/*
 * Both functions detach the calling process with unshare and then change its own copy: the
 * loopback interface in one, the CA bundle in the other. A false result does not undo an unshare
 * that already happened.
 */
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/netns.h"

namespace tv::test {

bool enterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  // SIOCSIFFLAGS sets the flags as a whole, so IFF_UP is added to those just read.
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

bool trustCAInPrivateMounts(const std::string& caPem, const std::string& scratchDir) {
  const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
  std::ifstream in(bundle);
  std::stringstream all;
  all << in.rdbuf() << "\n" << caPem;
  const std::string combined = scratchDir + "/ca-bundle.crt";
  std::ofstream(combined) << all.str();
  const auto done = [&](bool ok) {
    // The mount holds the file itself: its name is not needed, and the test leaves nothing.
    unlink(combined.c_str());
    return ok;
  };
  if (unshare(CLONE_NEWNS) != 0) return done(false);
  // Where the root mount is shared, the bind mount below would otherwise propagate to the
  // machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return done(false);
  return done(mount(combined.c_str(), bundle, nullptr, MS_BIND, nullptr) == 0);
}

}  // namespace tv::test
