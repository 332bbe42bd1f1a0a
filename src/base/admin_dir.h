#pragma once
// The folder for what the elevated program runs or loads (the proxy core, the adapter driver):
// one that only administrators and the system can change, so that no other program of the user
// can put something there for the elevated program to run.
#include <string>

#include "base/error.h"

namespace tv {

// Windows: "<ProgramData>\Tarvelin" (the known folder, never an environment variable), see
// adminOnlyDirAt. Linux: an error; the program runs as its user there, and runs the proxy core
// from its own sealed image instead.
Result<std::string> adminOnlyDir();
// Makes path a folder that administrators and the system may change and everyone else may only
// read and run from, with an access list of its own (nothing inherited). A folder already there
// is used when nobody else owns it or may change it or what it holds; otherwise, when someone
// else made it first, it is moved aside (to path + ".untrusted-" and a number) and made anew.
// Windows only.
Result<std::string> adminOnlyDirAt(const std::string& path);

}  // namespace tv
