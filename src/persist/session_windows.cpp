// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "persist/session.h"
namespace tv {
Result<std::string> protect(std::string_view) { return Error("not built for Windows yet"); }
Result<std::string> unprotect(std::string_view) { return Error("not built for Windows yet"); }
}  // namespace tv
