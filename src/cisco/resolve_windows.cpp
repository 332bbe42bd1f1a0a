// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "cisco/resolve.h"
namespace tv {
IPAddr firstIPv4Of(const std::string&) { return {}; }
}  // namespace tv
