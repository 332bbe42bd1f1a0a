/*
 * Finds the cross-built Windows programs, prepares Wine prefixes for them and assembles the
 * arguments to run them. A test either shares the build's prefix through winePrefix or mounts a
 * private overlay above it with mountOwnWinePrefix, to be undone with unmountOwnWinePrefix. The
 * resulting path goes into wineArgs, whose list is meant for one of the two run scripts. Output of
 * the test script then passes through withoutWineTestNotes before it is compared.
 */
#include "support/wine_linux.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "base/fs.h"
#include "support/built.h"

namespace tv::test {

std::string windowsExe(const std::string& name) {
  const std::string path = windowsBinDir() + "/" + name;
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing; a folder of that
  // name counts as missing too.
  return std::filesystem::is_regular_file(path, ec) ? path : "";
}

std::string windowsExeMissing(const std::string& name) {
  return windowsBinDir() + "/" + name +
         " is missing: build the Windows executables first (bash scripts/build-win.sh)";
}

namespace {

// The Windows build's own prefix, beside its executables.
std::string buildPrefix() {
  return std::filesystem::path(windowsBinDir()).parent_path().string() + "/wineprefix";
}

}  // namespace

std::string winePrefix() {
  const std::string prefix = buildPrefix();
  const std::string cmd = "bash " + sourceDir() + "/scripts/wine-prefix.sh '" +
                          prefix + "' >/dev/null 2>&1";
  // ADD_FAILURE marks the test failed without ending it, so the caller still gets the path back.
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not make the Wine prefix " << prefix;
  return prefix;
}

Result<std::string> mountOwnWinePrefix(const std::string& dir) {
  const std::string base = buildPrefix();
  // Unlike winePrefix, this does not build the base; without the marker file it returns an error
  // naming the command to run.
  if (!fileExists(base + "/.tarvelin-ready")) {
    return Error(base + " is not ready: run bash scripts/wine-prefix.sh " + base);
  }
  for (const char* d : {"upper", "work", "prefix"}) {
    if (!makeDirs(dir + "/" + d)) return Error("cannot make " + dir + "/" + d);
  }
  const std::string prefix = dir + "/prefix";
  // Changes land in upper while the shared base stays unmodified as the lower layer. Overlayfs
  // needs upper and work on one filesystem, hence both under dir. A comma in a path would split
  // the options.
  const std::string opts = "lowerdir=" + base + ",upperdir=" + dir + "/upper,workdir=" + dir + "/work";
  if (mount("overlay", prefix.c_str(), "overlay", 0, opts.c_str()) != 0) {
    return Error(std::string("overlay mount: ") + std::strerror(errno));
  }
  return prefix;
}

void unmountOwnWinePrefix(const std::string& prefix) {
  // WINEPREFIX selects which server to end. It goes before the unmount, as its programs hold files
  // open there; MNT_DETACH then detaches the tree even if something is still busy.
  const std::string kill = "WINEPREFIX='" + prefix + "' wineserver -k >/dev/null 2>&1";
  // Fails when the server has already ended, which is as good.
  if (std::system(kill.c_str()) != 0) {
  }
  umount2(prefix.c_str(), MNT_DETACH);
}

std::string wineRunScript() { return sourceDir() + "/scripts/wine-run.sh"; }

std::string wineTestScript() { return sourceDir() + "/scripts/wine-test.sh"; }

std::string withoutWineTestNotes(const std::string& output) {
  std::string kept;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("wine-test.sh: ", 0) == 0) {
      std::cerr << line << "\n";
    } else {
      kept += line + "\n";
    }
  }
  // getline hides whether the last line ended in a newline, and the loop adds one regardless. For
  // "a\nb" the loop builds "a\nb\n", and the pop restores "a\nb".
  if (!output.empty() && output.back() != '\n' && !kept.empty()) kept.pop_back();
  return kept;
}

std::vector<std::string> wineArgs(const std::string& prefix, const std::string& exe,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> out{prefix, exe};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace tv::test
