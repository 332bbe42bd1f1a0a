#pragma once
// The VPN service as tarvelin-dev sees it: its five API base URLs on 127.0.0.1:9441..9445 and a
// subscription, all HTTPS with a throw-away CA that the test's private mount namespace trusts.
// Only for tests that run in their own network namespace.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/child.h"
#include "support/https_fake.h"
#include "support/other_user.h"
#include "support/test_util.h"

namespace tv::test {

struct FakeService {
  explicit FakeService(const TestCA& ca);

  std::string user = "ali";
  std::string pass = "p@ss w0rd";
  std::string token = "tok-123";
  std::atomic<int> loginDelayMs{0};
  std::vector<std::string> links;    // subscription lines
  std::string wgPeers = "[]";        // JSON array
  std::string ciscoPeers = "[]";     // JSON array
  std::string me = R"({"username":"ali","plan":"gold","expires":"2027-01-01"})";  // the profile
  std::vector<std::unique_ptr<HttpsFake>> api;  // index 0 is 9441

  int logins() const;
};

// A WireGuard configuration text for a peer on 127.0.0.1.
std::string wgConfigText(int port);

// One CA per process, trusted through the system bundle of a private mount namespace. A mount
// namespace can only be entered while the process has one thread, so the first test of a
// process sets it up and later ones of a direct run keep it. Call first in SetUp.
const TestCA& processCA();

// tarvelin-dev with its own home folder, and requests to it as the page makes them.
struct AppHome {
  TempDir home;
  // When set, calls come from a process of that user, as the user's own browser makes them
  // (the program answers only its own user).
  std::optional<UserIds> caller;
  // The executable start() runs; empty: tarvelin-dev.
  std::string program;
  std::vector<std::string> env() const;
  std::unique_ptr<Child> start(const std::vector<std::string>& args = {}) const;
  Json call(const std::string& method, const std::string& path, const std::string& body = "",
            int* status = nullptr) const;
  std::string workFile(const std::string& name) const { return home.file("config/Tarvelin/" + name); }
  // "/api/status" until ok holds or the time is up; its last answer.
  Json waitStatus(const std::function<bool(const Json&)>& ok, std::chrono::milliseconds limit) const;
  // The program's log lines, one per line (the raw answer when it has none).
  std::string logText() const;
};

}  // namespace tv::test
