/*
 * Gives a test its own writable system folders, runs a message bus and polkitd in them, and builds
 * and queries Debian packages there. OverlaidSystem must come first and outlive PolkitService,
 * which writes to /run and /etc and would otherwise change the real ones. Both constructors report
 * trouble through failure_ instead of throwing, so callers check ok() before going on. The package
 * functions run the dpkg tools as child processes.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/fs.h"
#include "support/proc_util.h"
#include "support/system_overlay.h"
#include "support/update_fixture.h"

namespace tv::test {

using namespace std::chrono_literals;

OverlaidSystem::OverlaidSystem(const std::string& scratch) {
  // unshare moves only the calling thread into the new namespace; threads and children started
  // later inherit it. Making the whole tree private keeps the mounts below from spreading back to
  // the machine where / is shared.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failure_ = "no private mount namespace (needs root)";
    return;
  }
  for (const char* dir : {"/usr", "/etc", "/var"}) {
    const std::string upper = scratch + "/overlay" + dir + "/upper";
    const std::string work = scratch + "/overlay" + dir + "/work";
    // overlayfs needs both folders to exist on one filesystem, so they are siblings under scratch.
    makeDirs(upper);
    makeDirs(work);
    // The folder is its own lower layer: /etc shows its old contents, while writes go to
    // scratch/overlay/etc/upper.
    const std::string opts = tv::sprintf("lowerdir=%s,upperdir=%s,workdir=%s", dir, upper, work);
    if (mount("overlay", dir, "overlay", 0, opts.c_str()) != 0) {
      failure_ = tv::sprintf("overlay on %s: %s", dir, std::strerror(errno));
      return;
    }
    // Recorded only after success, so a constructor that stops halfway leaves the destructor just
    // the mounts that were made.
    mounted_.push_back(dir);
  }
  if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    failure_ = tv::sprintf("tmpfs on /run: %s", std::strerror(errno));
    return;
  }
  mounted_.push_back("/run");
}

OverlaidSystem::~OverlaidSystem() {
  // Newest first; MNT_DETACH takes a mount out of the tree even while something still has files
  // open on it.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

namespace {

constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// The bus answers false until polkitd has claimed its name, and dbus-send fails if the bus can't
// be reached; both read as not ready, so this can be polled.
bool polkitOnBus() {
  std::string out;
  return runProgram({"/usr/bin/dbus-send", "--system", "--print-reply",
                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"},
                    "", &out) == 0 &&
         out.find("boolean true") != std::string::npos;
}

}  // namespace

PolkitService::PolkitService(const std::string& scratch, const std::string& rules) {
  // /run is an empty tmpfs by now, so the folder for the bus socket has to be made before the
  // daemon starts.
  makeDirs("/run/dbus");
  const std::string config = scratch + "/system-bus.conf";
  (void)writeFileAtomic(config, kBusConfig);
  makeDirs("/etc/polkit-1/rules.d");
  (void)writeFileAtomic("/etc/polkit-1/rules.d/10-tarvelin-test.rules", rules, 0644);
  bus_ = std::make_unique<Child>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address=1"});
  // --print-address=1 makes the daemon write its address to standard output, and the line with
  // "unix:" shows that it is listening. polkitd needs the bus, so it starts only after this.
  if (!bus_->waitForLine("unix:", 10s)) {
    failure_ = "no system bus: " + bus_->output();
    return;
  }
  polkitd_ =
      std::make_unique<Child>("/usr/lib/polkit-1/polkitd", std::vector<std::string>{"--no-debug"});
  if (!eventually(polkitOnBus, 15s)) failure_ = "polkitd did not come up: " + polkitd_->output();
}

PolkitService::~PolkitService() {
  // polkitd is a client of the bus and ends while the bus is still up.
  polkitd_.reset();
  bus_.reset();
}

std::string buildPackage(const TestPackage& pkg, const std::string& dir) {
  const std::string root =
      dir + "/pkgroot-" + pkg.name + "-" + pkg.version + "-" + pkg.architecture;
  std::error_code ec;
  // Leftovers of an earlier build under the same name would otherwise be packed too.
  std::filesystem::remove_all(root, ec);
  for (const auto& f : pkg.files) {
    // Paths are appended as they are, so they must start with a slash: "/usr/bin/x" lands in root
    // + "/usr/bin/x".
    makeDirs(parentDir(root + f.path));
    (void)writeFileAtomic(root + f.path, f.data, f.mode);
  }
  makeDirs(root + "/DEBIAN");
  (void)writeFileAtomic(root + "/DEBIAN/control",
                        tv::sprintf("Package: %s\nVersion: %s\nArchitecture: %s\n"
                                    "Maintainer: Tarvelin tests <tests@tarvelin.invalid>\n"
                                    "Description: Tarvelin test package\n",
                                    pkg.name, pkg.version, pkg.architecture));
  if (!pkg.postinst.empty()) (void)writeFileAtomic(root + "/DEBIAN/postinst", pkg.postinst, 0755);
  // dpkg-deb wants the folders of the tree readable by all, as a package's are.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_directory()) chmod(e.path().c_str(), 0755);
  }
  // The iterator visits only what lies below root, so root itself is set separately.
  chmod(root.c_str(), 0755);
  const std::string deb =
      tv::sprintf("%s/%s_%s_%s.deb", dir, pkg.name, pkg.version, pkg.architecture);
  std::string out;
  // --root-owner-group records root as the owner of every entry, whoever runs the build.
  if (runProgram({"/usr/bin/dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, deb}, "",
                 &out) != 0) {
    return "";
  }
  std::filesystem::remove_all(root, ec);
  auto bytes = readFile(deb);
  return bytes ? *bytes : "";
}

std::string packageDescriptorJSON(long long build, const std::string& version, std::string_view exe,
                                  const std::string& debUrl, std::string_view deb) {
  // Sizes and hashes come from the bytes passed in, so the descriptor matches exactly those files.
  // Build 7 gives a url ending in "tarvelin-7".
  return tv::sprintf(
      R"({"build":%d,"version":%q,"url":%q,"sha256":%q,"size":%d,"debUrl":%q,"debSha256":%q,"debSize":%d})",
      build, version, tv::sprintf("https://dl.invalid/releases/tarvelin-%d", build), sha256Hex(exe),
      static_cast<long long>(exe.size()), debUrl, sha256Hex(deb),
      static_cast<long long>(deb.size()));
}

std::string installedTarvelinVersion() {
  std::string out;
  // dpkg-query exits non-zero for a package it doesn't know, which becomes "". The format has no
  // newline, so the output needs no trimming.
  if (runProgram({"/usr/bin/dpkg-query", "--show", "--showformat=${Version}", "tarvelin"}, "",
                 &out) != 0) {
    return "";
  }
  return out;
}

}  // namespace tv::test
