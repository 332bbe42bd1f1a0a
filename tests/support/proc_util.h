#pragma once
// Child processes of the test and waiting for what they do.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tv::test {

// The ids of the processes whose parent is this process, zombies included.
std::vector<long> childProcesses();

// The resident memory of a process in KiB (VmRSS), or -1 when it is gone.
long residentKiB(long pid);

// Polls pred until it holds or the time is up; returns its last value.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs a command line through the shell and returns its output, standard error included. For
// checks with system tools (iproute2) only; never with text from outside the test.
std::string shellOutput(const std::string& command);

}  // namespace tv::test
