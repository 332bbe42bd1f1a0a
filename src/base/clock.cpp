/*
 * Both stamps come from one helper that formats the current local time with a strftime pattern;
 * the longest result, 19 characters, fits its 32-byte buffer.
 */
#include "base/clock.h"

#include <ctime>

namespace tv {
namespace {

std::string stamp(const char* fmt) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string localTimeStamp() { return stamp("%H:%M:%S"); }
std::string localDateTimeStamp() { return stamp("%Y-%m-%d %H:%M:%S"); }

}  // namespace tv
