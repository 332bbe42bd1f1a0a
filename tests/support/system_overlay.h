#pragma once
// A private view of the machine's system folders for tests that install packages as root and ask
// polkit: /usr, /etc and /var become overlays whose changes land in the test's own folder, /run a
// fresh tmpfs; the machine itself is never touched. Needs root; call before any thread starts.
#include <memory>
#include <string>
#include <vector>

#include "support/child.h"

namespace tv::test {

class OverlaidSystem {
 public:
  // scratch holds the upper and work folders of the overlays.
  explicit OverlaidSystem(const std::string& scratch);
  ~OverlaidSystem();  // unmounts what it mounted
  OverlaidSystem(const OverlaidSystem&) = delete;
  OverlaidSystem& operator=(const OverlaidSystem&) = delete;
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  std::vector<std::string> mounted_;
  std::string failure_;
};

// A system bus and polkitd in an OverlaidSystem, with rules (JavaScript of polkit's rules.d)
// that decide for the tests. Both end with the object.
class PolkitService {
 public:
  PolkitService(const std::string& scratch, const std::string& rules);
  ~PolkitService();
  PolkitService(const PolkitService&) = delete;
  PolkitService& operator=(const PolkitService&) = delete;
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  std::unique_ptr<Child> bus_, polkitd_;
  std::string failure_;
};

// One file of a test package: its path in the system, its bytes and its mode.
struct PackageFile {
  std::string path;
  std::string data;
  unsigned mode = 0644;
};

struct TestPackage {
  std::string name = "tarvelin";
  std::string version;  // "<upstream>-<build>"
  std::string architecture = "amd64";
  std::vector<PackageFile> files;
  std::string postinst;  // a shell script; none when empty
};

// Builds the package with dpkg-deb into dir; its bytes, or "" when dpkg-deb failed.
std::string buildPackage(const TestPackage& pkg, const std::string& dir);

// The postinst that grants the program its capability, as the real package does.
inline constexpr const char* kCapabilityPostinst =
    "#!/bin/sh\nset -e\nif [ \"$1\" = configure ]; then\n"
    "  setcap cap_net_admin=ep /usr/lib/tarvelin/tarvelin\nfi\n";

// The descriptor's JSON text naming both the executable and the package of the build.
std::string packageDescriptorJSON(long long build, const std::string& version, std::string_view exe,
                                  const std::string& debUrl, std::string_view deb);

// The installed version of the package "tarvelin" ("" when none), as dpkg-query shows it.
std::string installedTarvelinVersion();

}  // namespace tv::test
