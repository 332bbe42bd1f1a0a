// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "guards/guards.h"
namespace tv {
void setDPIAware() {}
bool isAdmin() { return false; }
void ensureElevated() {}
void waitForProcessExit(std::uint32_t, std::chrono::milliseconds) {}
}  // namespace tv
