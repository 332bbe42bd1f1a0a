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

// Runs argv (looked up on PATH) with input on its standard input and waits for it: its exit
// code (128 + the signal for a signal), or -1 when it could not start. Its output, standard
// error included, goes to *out when given.
int runProgram(const std::vector<std::string>& argv, const std::string& input = "",
               std::string* out = nullptr);

// "argv... -> code: output", to report a run that failed.
std::string failedRun(const std::vector<std::string>& argv, int code, const std::string& output);

// True when a TCP connection to ip:port (IPv4) is accepted.
bool tcpAccepts(const char* ip, int port);

}  // namespace tv::test
