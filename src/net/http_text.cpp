#include "net/http_text.h"

namespace tv::net {

std::string_view trimOWS(std::string_view s) {
  const auto isOWS = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isOWS(s.front())) s.remove_prefix(1);
  while (!s.empty() && isOWS(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tv::net
