#pragma once
// Small pieces of HTTP/1.1 text handling shared by the server, the client and the test fakes.
#include <string_view>

#include "base/ascii.h"  // header names compare without regard to case; we keep them in lower case

namespace tv::net {

// A header value without the optional white space (blanks, tabs) and line ends around it.
std::string_view trimOWS(std::string_view s);

}  // namespace tv::net
