#include "shell/shell_loader_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.h"
#include "support/built.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Loads in a child process, as the program does once in its life: "" when the module loaded and
// answers as a module of this build, else the error.
std::string loadInChild(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto loaded = loadShellModule(path);
    std::string out = "ok";
    if (!loaded.ok()) {
      out = loaded.error().message();
    } else if ((*loaded)->abi != TV_SHELL_ABI || (*loaded)->run(nullptr, nullptr) != 0) {
      out = "loaded, but not the stand-in";
    }
    [[maybe_unused]] const ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return got == "ok" ? "" : (got.empty() ? "no answer" : got);
}

// The module is loaded by a program that may hold CAP_NET_ADMIN: only a file that nobody but
// root and the user could have put there is loaded.
TEST(ShellLoader, LoadsOnlyATrustedModuleOfThisBuild) {
  const auto good = readFile(test::stubShellModule());
  const auto old = readFile(test::oldStubShellModule());
  ASSERT_TRUE(good && old);
  test::TempDir tmp;

  struct Case {
    std::string name;
    std::string bytes;
    unsigned fileMode = 0755;
    unsigned dirMode = 0755;
    uid_t owner = 0;  // of the file; 0 keeps the test's own
    bool symlink = false;
    std::string error;  // "" when it loads
  } cases[] = {
      {"good", *good, 0755, 0755, 0, false, ""},
      {"read-only", *good, 0444, 0555, 0, false, ""},
      {"file writable by group", *good, 0775, 0755, 0, false, "writable by others"},
      {"file writable by all", *good, 0757, 0755, 0, false, "writable by others"},
      {"folder writable by all", *good, 0755, 0777, 0, false, "writable by others"},
      {"another user's file", *good, 0755, 0755, 65534, false, "belongs to another user"},
      {"symbolic link", *good, 0755, 0755, 0, true, "/libtarvelin-shell.so: "},
      {"another build's module", *old, 0755, 0755, 0, false, "not a shell module of this build"},
      {"not a library", "#!/bin/sh\n", 0755, 0755, 0, false, "/libtarvelin-shell.so: "},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string dir = tmp.file(std::to_string(i++));
    ASSERT_TRUE(makeDirs(dir));
    const std::string path = joinPath(dir, shellModuleName);
    const std::string file = c.symlink ? tmp.file("target-" + std::to_string(i)) : path;
    ASSERT_TRUE(writeFileAtomic(file, c.bytes, c.fileMode).ok());
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    if (c.symlink) {
      ASSERT_EQ(::symlink(file.c_str(), path.c_str()), 0);
    }
    if (c.owner) {
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    const std::string error = loadInChild(path);
    ::chmod(dir.c_str(), 0755);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
  EXPECT_NE(loadInChild(tmp.file("none/libtarvelin-shell.so")), "");
}

}  // namespace
}  // namespace tv
