// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "account/ping.h"
namespace tv {
int tcpPing(const std::string&) { return -1; }
int tcpPing(const std::string&, std::chrono::steady_clock::time_point) { return -1; }
}  // namespace tv
