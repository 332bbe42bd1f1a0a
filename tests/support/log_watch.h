#pragma once
// The application log is one ring for the whole process; a test reads the messages it caused
// after a marker line of its own.
#include <gtest/gtest.h>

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

  // The messages logged since construction, oldest first, without their time stamps. Once more
  // lines than the ring holds have followed the marker, the marker and the first of them are
  // gone: the test then fails here rather than seeing fewer messages (or none) than were logged.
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
    if (!seen)
      ADD_FAILURE() << "the log watch's marker has left the ring of " << LogRing::capacity
                    << " lines";
    return out;
  }

 private:
  std::string marker_;
};

}  // namespace tv::test
