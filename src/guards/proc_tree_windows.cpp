// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "guards/proc_tree.h"
namespace tv {
void killChildProcesses() {}
}  // namespace tv
