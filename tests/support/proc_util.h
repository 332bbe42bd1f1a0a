#pragma once
// Child processes of the test and waiting for what they do.
#include <chrono>
#include <functional>
#include <vector>

namespace tv::test {

// The ids of the processes whose parent is this process, zombies included.
std::vector<long> childProcesses();

// Polls pred until it holds or the time is up; returns its last value.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tv::test
