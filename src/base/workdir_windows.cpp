// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "base/workdir.h"
namespace tv {
std::string userConfigDir() { return ""; }
void hideDir(const std::string&) {}
}  // namespace tv
