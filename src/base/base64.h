#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

// Lenient base64: the URL-safe alphabet is read as the standard one, padded or unpadded input,
// line breaks anywhere skipped, unused low bits of the last group not checked.
Result<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);

}  // namespace tv
