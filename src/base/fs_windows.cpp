// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "base/fs.h"
namespace tv {
Status writeFileAtomic(const std::string&, std::string_view, unsigned) { return Error("not built for Windows yet"); }
std::string ownExecutablePath() { return ""; }
}  // namespace tv
