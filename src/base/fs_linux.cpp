/*
 * Replaces a file by writing a temporary neighbour, flushing it to disk and renaming it over the
 * target, in that order, so the name never points at partly written data. Failed writes, flushes
 * and renames remove the temporary file and leave the target as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/format.h"
#include "base/fs.h"

namespace tv {

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // With the process id, the counter keeps names apart between threads and processes; O_EXCL
  // refuses a name that still exists.
  static std::atomic<unsigned> counter{0};
  const std::string tmp =
      sprintf("%s.tmp-%d-%d", path, static_cast<int>(getpid()), counter.fetch_add(1));
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error(sprintf("open %s: %s", tmp, std::strerror(errno)));
  // The umask must not widen or narrow what the caller asked for.
  fchmod(fd, mode);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may overwrite errno.
      const int e = errno;
      close(fd);
      unlink(tmp.c_str());
      return Error(sprintf("write %s: %s", tmp, std::strerror(e)));
    }
    // write may take fewer bytes than asked; the loop continues from there.
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int e = errno;
    unlink(tmp.c_str());
    return Error(sprintf("write %s: %s", tmp, std::strerror(e)));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(tmp.c_str());
    return Error(sprintf("rename %s: %s", path, std::strerror(e)));
  }
  return {};
}

std::string ownExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so its return value is the length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace tv
