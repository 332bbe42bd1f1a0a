#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tv {

// "host:port", with an IPv6 host in square brackets (which are removed), split at the last
// colon; nullopt for anything else (no colon, an unbracketed IPv6 literal, stray brackets).
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view text);

}  // namespace tv
