#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "guards/guards.h"
#include "update/cleanup.h"
#include "update/platform.h"

extern char** environ;

namespace tv {
namespace {

constexpr std::string_view kTempPrefix = "tarvelin-update-";

std::string systemTempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t == '/' ? t : "/tmp";
}

Error sysError(std::string_view what, const std::string& path, int err) {
  return Error(sprintf("%s %s: %s", what, path, std::strerror(err)));
}

// Waits for the pid in $2 to end (a zombie counts as ended), two seconds more, then replaces
// itself with the new program. The paths come as arguments, never as script text.
constexpr const char* kRelaunchScript =
    "#!/bin/sh\n"
    "while kill -0 \"$2\" 2>/dev/null; do\n"
    "  case \"$(cat /proc/\"$2\"/stat 2>/dev/null)\" in *\") Z \"*) break ;; esac\n"
    "  sleep 1\n"
    "done\n"
    "sleep 2\n"
    "rm -f \"$0\"\n"
    "exec \"$1\" --updated \"$2\"\n";

// Starts argv detached: its own session, no terminal, nothing of ours inherited (standard input
// and output are /dev/null, as a relaunched Windows program has no console either).
bool spawnDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

Status copyFile(const std::string& src, const std::string& dst) {
  const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return sysError("open", src, errno);
  struct stat st {};
  fstat(in, &st);
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (out < 0) {
    const int e = errno;
    close(in);
    return sysError("open", dst, e);
  }
  fchmod(out, st.st_mode & 07777);
  std::string buf(1 << 20, '\0');
  int err = 0;
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    for (ssize_t done = 0; done < n && !err;) {
      const ssize_t w = write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
    if (err) break;
  }
  close(in);
  if (close(out) != 0 && !err) err = errno;
  if (err) return sysError("copy to", dst, err);
  return {};
}

// Whether the folder at path is still one this process could have made: a folder itself (a link
// in its place could lead anywhere), the user's own, and closed to everyone else.
bool isPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

}  // namespace

const char* descriptorName() { return "linux-version.json"; }

std::string newExeName(std::int64_t build) { return sprintf("tarvelin-%d", build); }

bool isExecutableImage(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4];
  const bool ok = read(fd, magic, 4) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  close(fd);
  return ok;
}

const char* executableKind() { return "ELF"; }

Status makeExecutable(const std::string& path) {
  if (chmod(path.c_str(), 0755) != 0) return sysError("chmod", path, errno);
  return {};
}

Result<std::string> updateTempDir() {
  static std::mutex mu;
  static std::string dir;  // guarded by mu; kept for the process, so a retry can resume
  static int held = -1;    // the folder's lock, which tells other runs that it is in use
  std::lock_guard lock(mu);
  if (!dir.empty() && isPrivateFolder(dir)) return dir;
  if (held >= 0) close(held);
  held = -1;
  dir.clear();
  // Another run's start-up clean-up may take a folder in the moment between its making and its
  // lock; a folder that is gone once locked is made anew.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string tmpl = joinPath(systemTempDir(), sprintf("%sXXXXXX", kTempPrefix));
    if (!mkdtemp(tmpl.data())) return sysError("mkdtemp", tmpl, errno);  // mode 0700
    const int fd = open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {}, named {};
    if (fd >= 0 && flock(fd, LOCK_SH) == 0 && fstat(fd, &opened) == 0 &&
        lstat(tmpl.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      held = fd;
      dir = tmpl;
      return dir;
    }
    if (fd >= 0) close(fd);
    rmdir(tmpl.c_str());  // still empty, if it is still there at all
  }
  return Error(sprintf("mkdtemp %s: the folder was taken away as it was made", systemTempDir()));
}

Status swapFiles(const std::string& current, const std::string& fresh) {
  const std::string old = current + ".old";
  unlink(old.c_str());
  if (rename(current.c_str(), old.c_str()) != 0) return sysError("rename", current, errno);
  Status copied = copyFile(fresh, current);
  if (copied) return {};
  (void)restoreOld(current);
  return copied;
}

Status restoreOld(const std::string& current) {
  unlink(current.c_str());
  if (rename((current + ".old").c_str(), current.c_str()) != 0) {
    return sysError("rename", current, errno);
  }
  return {};
}

void relaunchSelf(const std::string& exe) {
  const std::string pid = std::to_string(getpid());
  auto dir = updateTempDir();
  const std::string script = dir ? joinPath(*dir, "tarvelin-relaunch.sh") : std::string();
  if (!dir || !writeFileAtomic(script, kRelaunchScript, 0700)) {
    directRelaunch(exe);
    return;
  }
  (void)spawnDetached({"/bin/sh", script, exe, pid});
}

void directRelaunch(const std::string& exe) { (void)spawnDetached({exe}); }

Result<std::string> sha256File(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string buf(1 << 20, '\0');
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      return sysError("read", path, e);
    }
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return sprintf("%x", std::string_view(reinterpret_cast<const char*>(md), len));
}

void cleanupOldExe() {
  if (const std::string exe = ownExecutablePath(); !exe.empty()) {
    for (const char* suffix : {".old", ".new", ".new.part"}) removeFile(exe + suffix);
  }
  // Earlier runs' private folders: only our own real folders, never a link someone else placed.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(systemTempDir(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    // A folder whose lock is held belongs to a run that is still going (another instance, or the
    // one this start replaces) and may hold its download.
    const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::filesystem::remove_all(entry.path(), ec);
    }
    close(fd);
  }
}

}  // namespace tv
