#pragma once
// The one platform step of the latency probe: a TCP connection attempt with a deadline.
#include <chrono>
#include <string>

namespace tv {

// Connects to the address (the bytes of a sockaddr, as getaddrinfo gives it) without blocking
// past the deadline; true once the connection stands. The connection is closed at once.
bool connectBy(const std::string& sockaddrBytes, std::chrono::steady_clock::time_point deadline);

}  // namespace tv
