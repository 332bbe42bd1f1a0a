/*
 * Keeps the newest messages in a ring guarded by a mutex; update messages go there first, then to
 * update.log, where a failed write is ignored.
 */
#include "logging/log.h"

#include "base/clock.h"
#include "base/fs.h"
#include "base/workdir.h"

namespace tv {

void LogRing::add(const std::string& message) {
  // Stamped before the lock is taken, so lines from competing threads may land slightly out of
  // time order.
  std::string line = localTimeStamp() + "  " + message;
  std::lock_guard lock(logMu);
  appLog.push_back(std::move(line));
  while (appLog.size() > capacity) appLog.pop_front();
}

std::vector<std::string> LogRing::lines() const {
  std::lock_guard lock(logMu);
  return {appLog.begin(), appLog.end()};
}

LogRing& appLogRing() {
  // Never destroyed: background tasks may still log while the process ends.
  static LogRing* ring = new LogRing();
  return *ring;
}

void updLogMessage(const std::string& dir, const std::string& message) {
  logMessage(message);
  const std::string line = localDateTimeStamp() + "  " + message + "\n";
  (void)appendFile(joinPath(dir, "update.log"), line);
}

void updLogToWorkDir(const std::string& message) { updLogMessage(workDir(), message); }

}  // namespace tv
