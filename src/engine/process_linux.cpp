#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd_linux.h"
#include "base/format.h"
#include "engine/process.h"
#include "engine/process_linux.h"

extern char** environ;

namespace tv {

namespace {

// Through the system calls: the C library's declarations of these two lack C linkage in some
// versions.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

int openOutput(const std::string& path) {
  if (!path.empty()) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// CAP_NET_ADMIN in the calling thread's ambient set for as long as the object lives, so that a
// child spawned meanwhile keeps it across exec. Capabilities belong to the thread: no other
// thread of the program, and no other child, is given it.
class AmbientNetAdmin {
 public:
  AmbientNetAdmin() = default;
  ~AmbientNetAdmin() {
    if (!raised_) return;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_NET_ADMIN, 0, 0);
    (void)capSet(saved_);
  }
  AmbientNetAdmin(const AmbientNetAdmin&) = delete;
  AmbientNetAdmin& operator=(const AmbientNetAdmin&) = delete;

  // Without the capability in the permitted set there is nothing to pass on; that is no error.
  Status raise() {
    if (!capGet(saved_)) return Error(sprintf("capget: %s", std::strerror(errno)));
    constexpr __u32 bit = 1u << CAP_NET_ADMIN;  // in the first word of the sets
    if (!(saved_[0].permitted & bit)) return {};
    __user_cap_data_struct next[2] = {saved_[0], saved_[1]};
    next[0].inheritable |= bit;  // the ambient set only takes what is inheritable
    if (!capSet(next)) return Error(sprintf("capset: %s", std::strerror(errno)));
    raised_ = true;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) {
      return Error(sprintf("ambient CAP_NET_ADMIN: %s", std::strerror(errno)));
    }
    return {};
  }

 private:
  static bool capGet(__user_cap_data_struct (&d)[2]) {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &h, d) == 0;
  }
  static bool capSet(__user_cap_data_struct (&d)[2]) {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &h, d) == 0;
  }

  __user_cap_data_struct saved_[2] = {};
  bool raised_ = false;
};

// Newer kernels may refuse to run a memory file not made executable (vm.memfd_noexec); older
// ones know neither the flag nor the setting.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// The bytes as a memory file that nothing can change any more: no file of the user's, which
// another of the user's programs could swap, is ever run with the network right.
Result<int> sealedImage(const std::string& name, const std::string& bytes) {
  const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  int fd = ::memfd_create(name.c_str(), flags | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), flags);
  if (fd < 0) return Error(sprintf("memfd_create: %s", std::strerror(errno)));
  const auto fail = [fd](const char* what, int e) {
    ::close(fd);
    return Error(sprintf("%s: %s", what, std::strerror(e)));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (Status st = sealAgainstChange(fd); !st) {
    ::close(fd);
    return st.error();
  }
  return fd;
}

}  // namespace

// F_SEAL_WRITE first waits for every other reference to the file's pages to go, and gives up with
// EBUSY after some 150 ms; the kernel's own passing references (reclaim, migration, memory
// monitoring) can outlast that on a busy machine, and a connect failed on it. A file that was
// never mapped can't be written through such a reference, so the seal against future writes is
// as strong here and takes no wait. Kernels before 5.1 know only F_SEAL_WRITE.
#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

Status sealAgainstChange(int fd) {
  const int seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW;
  if (::fcntl(fd, F_ADD_SEALS, seals | F_SEAL_FUTURE_WRITE) == 0) return {};
  if (errno == EINVAL && ::fcntl(fd, F_ADD_SEALS, seals | F_SEAL_WRITE) == 0) return {};
  return Error(sprintf("seal: %s", std::strerror(errno)));
}

Result<std::shared_ptr<ChildProcess>> ChildProcess::start(const LaunchOptions& launch) {
  AmbientNetAdmin netAdmin;
  if (launch.passNetworkAdmin) {
    if (Status st = netAdmin.raise(); !st) {
      return Error(sprintf("fork/exec %s: %s", launch.path, st.error().message()));
    }
  }
  Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd out(openOutput(launch.outputPath));
  if (in.get() < 0 || out.get() < 0) {
    return Error(sprintf("fork/exec %s: %s", launch.path, std::strerror(errno)));
  }
  // A carried program runs from its sealed image, which the child reaches as descriptor 3:
  // spawning has no "execute this descriptor", and every other descriptor is closed.
  std::string program = launch.path;
  int imageFd = -1;
  if (launch.image) {
    const std::string name = launch.path.substr(launch.path.rfind('/') + 1).substr(0, 200);
    auto sealed = sealedImage(name, *launch.image);
    if (!sealed) return Error(sprintf("fork/exec %s: %s", launch.path, sealed.error().message()));
    imageFd = *sealed;
    program = "/proc/self/fd/3";
  }
  Fd image(imageFd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 2);
  if (image.get() >= 0) posix_spawn_file_actions_adddup2(&actions, image.get(), 3);
  if (!launch.workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, launch.workDir.c_str());
  // Whatever this process holds (the local API's listening socket above all) stays here, also
  // descriptors some library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, image.get() >= 0 ? 4 : 3);

  // The program ignores SIGPIPE and may block signals in the calling thread; the child starts
  // with every signal at its default and none blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.path.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error(sprintf("fork/exec %s: %s", launch.path, std::strerror(rc)));

  // The child can't be reaped by anyone but us, so its id is still its own here.
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error(sprintf("pidfd_open %s: %s", launch.path, std::strerror(e)));
  }
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
}

ChildProcess::~ChildProcess() {
  kill();
  wait();
  ::close(static_cast<int>(handle_));
}

int ChildProcess::wait() {
  for (;;) {
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    const int n = ::poll(&p, 1, -1);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) break;
  }
  reap();
  std::lock_guard lock(mu_);
  return exitCode_;
}

bool ChildProcess::waitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rounded up, and the clock asked again after a quiet poll: a grace must never end early,
    // or terminate() kills a child that was still within it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return false;
    if (n == 0 && left.count() <= 0) return false;
  }
  reap();
  return true;
}

void ChildProcess::reap() {
  std::lock_guard lock(mu_);
  if (reaped_) return;
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PIDFD, static_cast<id_t>(handle_), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  reaped_ = true;
  if (rc < 0) return;  // collected elsewhere (SIGCHLD ignored); the code is lost
  exitCode_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

void ChildProcess::kill() {
  std::lock_guard lock(mu_);
  if (!reaped_) pidfdSignal(static_cast<int>(handle_), SIGKILL);
}

bool ChildProcess::terminate(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mu_);
    if (!reaped_) pidfdSignal(static_cast<int>(handle_), SIGTERM);
  }
  if (waitFor(grace)) return true;
  kill();
  return waitFor(grace);
}

}  // namespace tv
