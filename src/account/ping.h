#pragma once
// Latency of the account's servers: the time a TCP connection to each server's address takes,
// all servers probed at once.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/account.h"
#include "base/hostport.h"

namespace tv {

inline constexpr std::chrono::milliseconds kPingLimit{4000};

// Server ID to milliseconds, or -1 for no address, a refused or a timed-out connection.
using Latencies = std::map<std::string, int>;

// Probes every server at once and returns when all probes are done (about limit at most).
Latencies pingAll(const std::vector<Server>& servers, std::chrono::milliseconds limit = kPingLimit);

// The "host:port" to probe for a server, or nullopt when it has no usable address.
std::optional<std::string> serverEndpoint(const Server& server);

// Milliseconds (rounded down) that a TCP connection to "host:port" took, resolution included;
// -1 on failure or when kPingLimit passes. Nothing is sent.
int tcpPing(const std::string& address);
// The same with the deadline given: pingAll gives all its probes the one deadline of the call,
// so that starting hundreds of probes cannot push the end past kPingLimit.
int tcpPing(const std::string& address, std::chrono::steady_clock::time_point deadline);


}  // namespace tv
