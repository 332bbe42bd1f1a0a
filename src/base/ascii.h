#pragma once
// Case folding for the protocol names, keys and domain names we compare: ASCII letters only, so
// UTF-8 text passes through unchanged.
#include <string>
#include <string_view>

namespace tv {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string asciiLower(std::string_view s);

}  // namespace tv
