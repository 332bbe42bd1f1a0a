#pragma once
// A program started by a test, with its standard output captured.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tv::test {

class Child {
 public:
  // env entries "NAME=value" are added to (or replace) the test's own environment.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {});
  ~Child();  // kills and reaps the program when it is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for a line of output that starts with prefix; the whole line, or nullopt on timeout/EOF.
  std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds limit);
  // Waits for the exit; the exit code (128+signal for a signal), or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void signal(int sig);
  std::string output() const { return out_; }

 private:
  void readAvailable(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string out_;
  std::size_t scanned_ = 0;
  bool exited_ = false;
  int code_ = 0;
};

}  // namespace tv::test
