// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "engine/process.h"
namespace tv {
Result<std::shared_ptr<ChildProcess>> ChildProcess::start(const LaunchOptions&) { return Error("not built for Windows yet"); }
ChildProcess::~ChildProcess() = default;
int ChildProcess::wait() { return -1; }
bool ChildProcess::waitFor(std::chrono::milliseconds) { return true; }
void ChildProcess::kill() {}
bool ChildProcess::terminate(std::chrono::milliseconds) { return true; }
void ChildProcess::reap() {}
}  // namespace tv
