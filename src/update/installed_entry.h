#pragma once
// The entry that the installer registers for the installed program (Windows: the system's list of
// installed programs), kept naming what actually runs once a self-update has replaced the file.
#include <string>
#include <string_view>

namespace tv {

// When the installer's entry exists and names exe's folder as the place of the installation, makes
// its version (and its size) those of the program that runs, exe of the given version; otherwise,
// and on Linux, where the package manager keeps its own record, does nothing. True when the entry
// was changed. Failures are silent: the entry is information for the user, nothing runs from it.
bool followInstalledEntry(const std::string& exe, std::string_view version);

}  // namespace tv
