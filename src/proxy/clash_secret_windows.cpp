// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "proxy/clash_secret.h"
namespace tv {
Result<std::string> newClashSecret() { return Error("not built for Windows yet"); }
}  // namespace tv
