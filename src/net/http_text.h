#pragma once
// Small pieces of HTTP/1.1 text handling shared by the server, the client and the test fakes.
#include <string>
#include <string_view>

namespace tv::net {

// Header names compare without regard to ASCII case; we keep them in lower case.
std::string asciiLower(std::string_view s);
// A header value without the optional white space (blanks, tabs) and line ends around it.
std::string_view trimOWS(std::string_view s);

}  // namespace tv::net
