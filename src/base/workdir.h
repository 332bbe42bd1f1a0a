#pragma once
#include <string>

namespace tv {

// The work folder: the user's configuration folder joined with "Tarvelin"; when that folder
// can't be determined, the current directory joined with "Tarvelin". Not created here: whoever
// writes into it first creates it.
std::string workDir();
// The user's configuration folder ("" when it can't be determined).
std::string userConfigDir();
// Marks the folder hidden where the platform has such an attribute; failures are ignored.
void hideDir(const std::string& path);

}  // namespace tv
