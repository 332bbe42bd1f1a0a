#pragma once
// The VPN service as tarvelin-dev sees it: its five API base URLs on 127.0.0.1:9441..9445 and a
// subscription, all HTTPS with a throw-away CA that the test's private mount namespace trusts.
// Only for tests that run in their own network namespace.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/https_fake.h"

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
  std::vector<std::unique_ptr<HttpsFake>> api;  // index 0 is 9441

  int logins() const;
};

// A WireGuard configuration text for a peer on 127.0.0.1.
std::string wgConfigText(int port);

}  // namespace tv::test
