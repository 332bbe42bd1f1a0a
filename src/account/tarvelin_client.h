#pragma once
// The client of the service's account API: requests, sign-in against five base URLs at once,
// the subscriber profile.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "base/error.h"
#include "base/json.h"
#include "net/http_client.h"

namespace tv {

using Millis = std::chrono::milliseconds;

// One answer of the service API.
struct ApiReply {
  int status = 0;            // 0 when no answer arrived
  std::string body;          // the whole body, or what arrived of it
  std::optional<Error> err;  // transport failure; none when an answer arrived, whatever its status
};

// The result of one sign-in attempt against one base URL.
struct Probe {
  std::string base;
  std::string token;  // empty unless a 2xx answer carried a non-empty "token"
  int code = 0;
  std::optional<Error> err;
};

// The time limits of the client's requests; tests shorten them.
struct ClientLimits {
  Millis request = std::chrono::seconds(20);  // each request on the client's own HTTP client
  Millis signIn = std::chrono::seconds(8);    // each sign-in attempt
  Millis profile = std::chrono::seconds(5);   // each profile attempt but the last
  Millis lastProfile = std::chrono::seconds(15);
};

struct TarvelinClientConfig {
  std::vector<std::string> apiBaseURLs;      // sign-in tries them all at once, started in order
  std::vector<std::string> profileBaseURLs;  // tried by the profile fetch before the client's base
  // Transport of every request; the time limits are set per use. Tests add their CA here.
  net::HttpClientOptions transport;
  ClientLimits limits;
};

// The build's settings: its five base URLs, and the third of them as the profile base URL.
TarvelinClientConfig buildClientConfig();

// The base URL without a final "/api" (when it ends so and is at least four characters long).
std::string originOf(std::string_view base);

class TarvelinClient {
 public:
  explicit TarvelinClient(TarvelinClientConfig config);
  TarvelinClient(const TarvelinClient&) = delete;
  TarvelinClient& operator=(const TarvelinClient&) = delete;

  // One request to base + path. timeout > 0: on a fresh HTTP client with that overall limit;
  // 0: on this client's HTTP client (limits.request). The reply of any status carries no error.
  ApiReply doRequest(std::string_view method, const std::string& base, std::string_view path,
                     const std::string& token, const std::optional<std::string>& body,
                     Millis timeout) const;

  // The token race alone: all base URLs at once, the first token wins. On success the client's
  // base URL becomes the winner's. The error's message is one of the three messages above.
  Result<Probe> signIn(const std::string& username, const std::string& password);
  // Signs in and assembles the account: profile, then proxy, WireGuard and Cisco servers.
  Result<Account> login(const std::string& username, const std::string& password);
  // The subscriber profile: an object, null for a profile the service gave as null, or an empty
  // object when nothing was obtained.
  Json fetchMe(const std::string& token) const;

  std::string baseURL() const;
  std::string origin() const { return originOf(baseURL()); }
  const net::HttpClient& http() const { return http_; }
  const TarvelinClientConfig& config() const { return config_; }

 private:
  TarvelinClientConfig config_;
  net::HttpClient http_;
  mutable std::mutex mu_;
  std::string baseURL_;  // changes once, at a successful sign-in
};

// A client of the build's settings and the product's time limits.
std::shared_ptr<TarvelinClient> newTarvelinClient();

// Waits until the sign-in attempts that lost their race have ended, at most for the given time,
// and joins their threads; true when none is left. For an orderly end (and tests), never needed
// for correctness.
bool waitSignInAttempts(Millis limit);

}  // namespace tv
