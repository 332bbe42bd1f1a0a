// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "cisco/adapter.h"
namespace tv {
Result<std::unique_ptr<Adapter>> createAdapter(const std::string&) { return Error("not built for Windows yet"); }
}  // namespace tv
