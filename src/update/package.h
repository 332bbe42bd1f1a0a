#pragma once
// A program that the system's package manager installed cannot replace its own files: the update
// is the package of the new build, installed by a small root helper that the system's own
// authorisation (polkit, through pkexec) starts. A program in a user's folder replaces itself,
// but the right to configure the network belongs to the old file and has to be granted anew.
#include <string>

#include "base/error.h"

namespace tv {

// Where the package puts the program and the helper; the program and the helper hold these
// fixed, so nothing the user can change chooses what runs as root.
inline constexpr const char* kPackagedExe = "/usr/lib/tarvelin/tarvelin";
inline constexpr const char* kInstallHelper = "/usr/lib/tarvelin/tarvelin-install-update";
inline constexpr const char* kPkexec = "/usr/bin/pkexec";
inline constexpr const char* kSetcap = "/usr/sbin/setcap";

// The helper's exit codes beside 0 (installed); pkexec itself uses 126 and 127.
enum InstallHelperExit {
  kHelperUsage = 2,    // wrong arguments or not run as root
  kHelperRefused = 3,  // a check of the descriptor or the package failed; nothing was installed
  kHelperDpkg = 4,     // dpkg failed on a package that passed every check
  kHelperFailed = 5,   // the helper's own work (copies, folders) failed
};

// True when exe is the program the package "tarvelin" installed: the fixed installed path, which
// the package manager says a package of its own installed.
bool runningFromPackage(const std::string& exe);

// True when the file starts like a Debian binary package: an ar archive whose first member is
// "debian-binary".
bool isDebianArchive(const std::string& path);

// Runs the helper as root through pkexec on the signed descriptor, its signature and the package;
// the desktop's polkit agent asks the user when the action requires it. The helper's and
// pkexec's output go to outputPath. Fails with a Persian text for the page.
Status installPackage(const std::string& descriptor, const std::string& signature,
                      const std::string& package, const std::string& outputPath);

// True when the file carries CAP_NET_ADMIN in its permitted and effective file capabilities.
bool hasNetworkAdmin(const std::string& path);

// Grants CAP_NET_ADMIN on exactly that file through pkexec and setcap. Fails with a Persian text
// for the page when the grant is declined or fails, or the file lacks the capability afterwards.
Status grantNetworkAdmin(const std::string& path, const std::string& outputPath);

}  // namespace tv
