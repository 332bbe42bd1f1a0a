/*
 * Lowers a copy byte by byte with the header's char overload.
 */
#include "base/ascii.h"

namespace tv {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace tv
