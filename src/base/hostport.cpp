#include "base/hostport.h"

namespace tv {

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t noOpenFrom = 0, noCloseFrom = 0;  // where a stray "[" or "]" would begin
  if (text.front() == '[') {
    // The first "]" must stand just before the last colon.
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = text.substr(1, close - 1);
    noOpenFrom = 1;
    noCloseFrom = close + 1;
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // unbracketed IPv6
  }
  if (text.find('[', noOpenFrom) != std::string_view::npos ||
      text.find(']', noCloseFrom) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::make_pair(std::string(host), std::string(text.substr(colon + 1)));
}

}  // namespace tv
