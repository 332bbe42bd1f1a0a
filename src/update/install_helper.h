#pragma once
// The root helper that installs the package of a new build for the program the system's package
// manager installed (tarvelin-install-update, started through pkexec). It takes nothing the user
// can change on trust: every file it is given is copied where only root can write before it is
// looked at, and the copies are checked against the descriptor whose signature the helper checks
// itself with the key it was built with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct HelperOutcome {
  int exitCode = 0;     // 0 or one of InstallHelperExit (update/package.h)
  std::string message;  // one line for the user, in Persian
};

// Where the helper works and what it runs; fixed for the product, a test may only look at them.
struct HelperSystem {
  std::string workRoot = "/var/cache/tarvelin";  // made root's own if missing
  std::string dpkg = "/usr/bin/dpkg";
  std::string dpkgDeb = "/usr/bin/dpkg-deb";
  std::string dpkgQuery = "/usr/bin/dpkg-query";
};

// The whole run: args are the descriptor, its signature and the package, in that order.
HelperOutcome installUpdateAsRoot(const std::vector<std::string>& args,
                                  std::string_view publicKeyB64, const HelperSystem& sys = {});

// The build in a package version "<upstream>-<build>": the revision as a positive decimal number.
std::optional<std::int64_t> buildOfPackageVersion(std::string_view version);

}  // namespace tv
