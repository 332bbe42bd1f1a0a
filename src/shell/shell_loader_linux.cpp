/*
 * Checks the folder, then the opened file, and only then maps the file as a library and asks it
 * for its module table, so its code runs only after those checks have passed. The returned pointer
 * comes from the loaded library, which is why the handle is kept on success and closed when the
 * table is refused.
 */
#include "shell/shell_loader_linux.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd_linux.h"
#include "base/format.h"
#include "base/fs.h"

namespace tv {
namespace {

// Owned by root or by the user running the program, and writable by the owner alone.
Status trusted(const struct stat& st, const std::string& what) {
  const uid_t me = ::getuid();
  if (st.st_uid != 0 && st.st_uid != me) return Error(sprintf("%s: belongs to another user", what));
  // Either bit is enough to refuse: mode 0775 masked with 0022 leaves 0020, while 0755 leaves 0.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Error(sprintf("%s: writable by others", what));
  return {};
}

}  // namespace

Result<const TvShellModule*> loadShellModule(const std::string& path) {
  // The folder is judged first, because whoever can write to it can replace the file in it.
  const std::string dir = parentDir(path);
  struct stat dst {};
  if (::stat(dir.c_str(), &dst) != 0) return Error(sprintf("%s: %s", dir, std::strerror(errno)));
  if (Status st = trusted(dst, dir); !st) return st.error();

  // A symbolic link as the last part of path makes open fail instead of being followed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return Error(sprintf("%s: %s", path, std::strerror(errno)));
  struct stat fst {};
  if (::fstat(fd.get(), &fst) != 0) return Error(sprintf("%s: %s", path, std::strerror(errno)));
  if (!S_ISREG(fst.st_mode)) return Error(sprintf("%s: not a regular file", path));
  if (Status st = trusted(fst, path); !st) return st.error();

  // Through the descriptor: the file checked is the file loaded, whatever the name holds now.
  const std::string viaFd = "/proc/self/fd/" + std::to_string(fd.get());
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call.
  void* handle = ::dlopen(viaFd.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Error(sprintf("%s: %s", path, why ? why : "dlopen failed"));
  }
  using Entry = const TvShellModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "tarvelin_shell_module"));
  const TvShellModule* module = entry ? entry() : nullptr;
  // abi is compared before the function pointers are read: with another abi their places in the
  // structure could differ.
  if (!module || module->abi != TV_SHELL_ABI || !module->run || !module->post || !module->action) {
    ::dlclose(handle);
    return Error(sprintf("%s: not a shell module of this build", path));
  }
  return module;
}

}  // namespace tv
