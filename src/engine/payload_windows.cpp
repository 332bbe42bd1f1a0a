// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "engine/payload.h"
namespace tv {
void wintunSetup() {}
const char* singBoxFileName() { return "sing-box.exe"; }
}  // namespace tv
