#pragma once
// Share links (vmess://, vless://, trojan://, ss://) to outbound objects of the proxy core.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tv {

struct Parsed {
  std::string Name;
  Json Outbound;  // "type" is always present
};

// nullopt for a line that is not a usable link.
std::optional<Parsed> parseLink(std::string_view line);

}  // namespace tv
