#pragma once
// Process-level services of the start sequence that differ by platform.

namespace tv {

// Before any thread starts: signal dispositions and masks.
void prepareProcess();
// Blocks until the process is asked to end from outside (a termination signal).
void waitForTermination();

}  // namespace tv
