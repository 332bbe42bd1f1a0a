// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "update/signature.h"
namespace tv {
bool ed25519Verify(std::string_view, std::string_view, std::string_view) { return false; }
}  // namespace tv
