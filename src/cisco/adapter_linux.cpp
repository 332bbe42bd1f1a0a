// The adapter as a TUN device: the packet queue is the device's descriptor, which is pollable, so
// the adapter-to-server pump sleeps in poll beside an eventfd that wakes it for a stop.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "cisco/adapter.h"

namespace tv {
namespace {

Error sysError(int err) { return Error(std::system_category().message(err)); }

// Brings the interface up; the kernel takes no address or route on a device that is down.
Status setUp(const char* name) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return sysError(errno);
  ifreq ifr{};
  std::string_view(name).copy(ifr.ifr_name, IFNAMSIZ - 1);
  int rc = ioctl(s, SIOCGIFFLAGS, &ifr);
  if (rc == 0) {
    ifr.ifr_flags |= IFF_UP;
    rc = ioctl(s, SIOCSIFFLAGS, &ifr);
  }
  const int err = errno;
  close(s);
  return rc == 0 ? Status() : sysError(err);
}

class TunAdapter : public Adapter {
 public:
  TunAdapter(int fd, std::uint64_t index) : fd_(fd), luid_{index} {}
  ~TunAdapter() override { close(); }

  LUID luid() const override { return luid_; }

  Status startSession() override {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return stopFd_ < 0 ? Status(sysError(errno)) : Status();
  }

  Result<std::size_t> receive(std::span<char> buf) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (true) {
      // The stop comes first: a busy device must not keep the pump from seeing it.
      if (woken_.load(std::memory_order_acquire)) return Error("adapter closed");
      const ssize_t n = read(fd_, buf.data(), buf.size());
      if (n >= 0) return std::size_t(n);
      if (errno != EAGAIN && errno != EINTR) return sysError(errno);
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return sysError(errno);
    }
  }

  Status send(std::string_view packet) override {
    if (write(fd_, packet.data(), packet.size()) < 0) return sysError(errno);
    return {};
  }

  void wake() override {
    woken_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (stopFd_ >= 0) (void)!write(stopFd_, &one, sizeof one);
  }

  void close() override {
    if (stopFd_ >= 0) ::close(stopFd_);
    if (fd_ >= 0) ::close(fd_);  // the device was not made persistent: it goes with its last fd
    stopFd_ = fd_ = -1;
  }

 private:
  int fd_;
  int stopFd_ = -1;
  std::atomic<bool> woken_{false};
  LUID luid_;
};

}  // namespace

Result<std::unique_ptr<Adapter>> createAdapter(const std::string& name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return sysError(errno);
  ifreq ifr{};
  name.copy(ifr.ifr_name, IFNAMSIZ - 1);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  Status st;
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) st = sysError(errno);
  const unsigned index = st ? if_nametoindex(ifr.ifr_name) : 0;
  if (st && index == 0) st = sysError(errno);
  if (st) st = setUp(ifr.ifr_name);
  if (!st) {
    close(fd);
    return st.error();
  }
  return std::unique_ptr<Adapter>(std::make_unique<TunAdapter>(fd, index));
}

}  // namespace tv
