#pragma once
// Helpers shared by the tests.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "net/socket.h"

namespace tv::test {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file, or "<unreadable>", for assertions on what a program wrote.
std::string slurp(const std::string& path);

// Everything in dir except the given names (an interrupted or failed write must leave nothing).
std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& known);

// The environment variable naming the user's configuration folder, below which the work folder
// lies, so a test can move the work folder into a folder of its own.
#ifdef _WIN32
inline constexpr const char* kConfigHomeVar = "APPDATA";
#else
inline constexpr const char* kConfigHomeVar = "XDG_CONFIG_HOME";
#endif

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// Keeps the launch-at-boot entry a test makes to that test and tells whether it is there: on
// Linux the autostart entry below configHome, the configuration folder the test has moved; on
// Windows the Run value, in an empty registry hive that stands in for the current user's while
// the object lives, so tests running side by side never see each other's value.
class LaunchOnBootSandbox {
 public:
  explicit LaunchOnBootSandbox(std::string configHome);
  ~LaunchOnBootSandbox();
  LaunchOnBootSandbox(const LaunchOnBootSandbox&) = delete;
  LaunchOnBootSandbox& operator=(const LaunchOnBootSandbox&) = delete;
  bool registered() const;

 private:
  std::string configHome_;
  std::string hive_;  // Windows: the stand-in's key below the real current user's
};

// True when the tests run in CI (CI set and not "0" or "false"), where every test must be able to
// run: what a developer's machine may lack (root, a network namespace of its own, the Windows
// build) is a failure there, not a skip.
bool runningInCI();

// Skips the test when the environment lacks what it needs, with the reason; fails it in CI.
#define TV_NEEDS(condition, reason)                                            \
  do {                                                                         \
    if (!(condition)) {                                                        \
      if (::tv::test::runningInCI()) FAIL() << "CI must allow this: " << reason; \
      GTEST_SKIP() << reason;                                                  \
    }                                                                          \
  } while (0)

// The time passed since start.
inline std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
};

// A blocking TCP connection to 127.0.0.1:port; an invalid socket when none could be made.
net::Socket connectLoopback(int port);

// Sends raw bytes to 127.0.0.1:port and reads one response (Content-Length framed).
RawReply rawRequest(int port, const std::string& request, int timeoutMs = 5000);

// The text of a request as the page sends it, and that request made.
std::string pageRequestText(int port, const std::string& method, const std::string& path,
                            const std::string& body = "",
                            const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});
RawReply pageRequest(int port, const std::string& method, const std::string& path,
                     const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});

}  // namespace tv::test
