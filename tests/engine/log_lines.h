#pragma once
// The application log is one ring for the whole process; a test reads the messages it caused
// after a marker line of its own.
#include <random>
#include <string>
#include <vector>

#include "logging/log.h"

namespace tv::test {

class LogWatch {
 public:
  LogWatch() : marker_("log watch " + std::to_string(std::random_device{}())) {
    logf("%s", marker_);
  }

  // The messages logged since construction, oldest first, without their time stamps.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    bool seen = false;
    for (const auto& line : getLogs()) {
      // "HH:MM:SS  message"
      const std::string message = line.size() > 10 ? line.substr(10) : line;
      if (message == marker_) {
        seen = true;
        out.clear();
      } else if (seen) {
        out.push_back(message);
      }
    }
    return out;
  }

 private:
  std::string marker_;
};

}  // namespace tv::test
