#pragma once
// WireGuard configuration texts (the INI-like [Interface]/[Peer] format) to the proxy core's
// WireGuard endpoint.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tv {

// The endpoint for the text, without "tag". Never fails: missing keys give empty keys, port 0
// or the defaults (MTU 1420, keepalive 25 s, every address routed).
Json wgToEndpoint(std::string_view text);

// Comma-separated prefixes, trimmed, empty entries dropped, a bare address made a host prefix
// (/32, /128); ["0.0.0.0/0"] when none remain.
std::vector<std::string> prefixList(std::string_view text);

}  // namespace tv
