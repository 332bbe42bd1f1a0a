// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "app/platform_main.h"
namespace tv {
void prepareProcess() {}
long long currentProcessID() { return 0; }
void waitForTermination() {}
}  // namespace tv
