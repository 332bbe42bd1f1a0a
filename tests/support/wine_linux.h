#pragma once
// The Windows executables of the cross build (build-win/bin), run under Wine by Linux tests that
// need what exists only on Linux (the HTTPS fakes, network namespaces).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/test_util.h"

namespace tv::test {

// build-win/bin/<name>, or "" when the Windows build has not made it.
std::string windowsExe(const std::string& name);
// The message for a missing executable.
std::string windowsExeMissing(const std::string& name);
// The Windows build's Wine prefix, made (once) and its wineserver started.
std::string winePrefix();
// A prefix of the caller's own: a copy-on-write layer over the Windows build's prefix (made once
// by scripts/wine-prefix.sh), mounted below dir in the caller's mount namespace, which must be
// private. Its own path gives it its own wineserver, started on first use in the caller's network
// namespace. Returns the prefix's path.
Result<std::string> mountOwnWinePrefix(const std::string& dir);
// Ends the wineserver of such a prefix, with every program it serves, and unmounts the prefix.
void unmountOwnWinePrefix(const std::string& prefix);
// Program and arguments for Child: exe under Wine in the given prefix.
std::vector<std::string> wineArgs(const std::string& prefix, const std::string& exe,
                                  const std::vector<std::string>& args);
// scripts/wine-run.sh, the program to hand those arguments to.
std::string wineRunScript();
// scripts/wine-test.sh, the same for a program run to its end: a start that Wine never got going
// is tried once more, and said in a line of the script's own.
std::string wineTestScript();
// The output of such a run without the script's own lines, which go to the test's log.
std::string withoutWineTestNotes(const std::string& output);

}  // namespace tv::test

// Declares `var` as the path of the Windows executable `name`; without it the test fails in CI
// and is skipped, saying why, elsewhere.
#define TV_WINDOWS_EXE(var, name)                                         \
  const std::string var = ::tv::test::windowsExe(name);                   \
  if (var.empty()) {                                                      \
    if (::tv::test::runningInCI()) FAIL() << ::tv::test::windowsExeMissing(name); \
    GTEST_SKIP() << ::tv::test::windowsExeMissing(name);                  \
  }
