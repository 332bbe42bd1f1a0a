#pragma once
// Processes and network namespaces for tests that run real child processes.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tv::test {

// The ids of the processes whose parent is this process, zombies included.
std::vector<long> childProcesses();

// Moves the calling thread into a network namespace of its own with the loopback interface up.
// Threads and processes it starts afterwards live there too, so fixed ports (the proxy core's
// 9191) never meet another test or program. Needs CAP_SYS_ADMIN; on failure returns false and
// says why.
bool enterPrivateNetwork(std::string& why);

// Polls pred until it holds or the time is up; returns its last value.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tv::test
