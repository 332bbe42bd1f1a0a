#pragma once
// The application log (a ring of the newest 200 lines in memory) and update.log in the work
// folder.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"

namespace tv {

class LogRing {
 public:
  static constexpr std::size_t capacity = 200;
  // Adds "HH:MM:SS  message".
  void add(const std::string& message);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex logMu;
  std::deque<std::string> appLog;
};

// The process-wide application log.
LogRing& appLogRing();

inline void logMessage(const std::string& message) { appLogRing().add(message); }
// Appends the message to update.log in the given folder (creating neither the folder nor
// anything else on failure) and to the application log.
void updLogMessage(const std::string& dir, const std::string& message);

template <class... A>
void logf(std::string_view format, const A&... args) {
  logMessage(sprintf(format, args...));
}

// update.log in the work folder.
void updLogToWorkDir(const std::string& message);

template <class... A>
void updLog(std::string_view format, const A&... args) {
  updLogToWorkDir(sprintf(format, args...));
}

inline std::vector<std::string> getLogs() { return appLogRing().lines(); }

}  // namespace tv
