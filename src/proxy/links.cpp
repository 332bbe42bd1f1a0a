#include "proxy/links.h"

namespace tv {

// The parsers are not written yet: every line counts as rejected.
std::optional<Parsed> parseLink(std::string_view) { return std::nullopt; }

}  // namespace tv
