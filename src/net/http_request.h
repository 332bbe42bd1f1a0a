#pragma once
// The request side of HTTP/1.1 as the local server reads it, apart from any socket, so that the
// parser can be tested and fuzzed on its own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::net {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path without the query
  std::string query;
  std::string version;                                       // "HTTP/1.1" or "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lowerName) const;
};

// What the head of a request says, or the status that refuses it.
struct RequestHead {
  int status = 0;       // 0 when the head is usable; else 400, 411 or 501, and the connection ends
  HttpRequest request;  // everything but the body
  std::size_t contentLength = 0;
  bool keepAlive = false;  // another request may follow on the same connection
};

// Parses the request line and the header lines, without the blank line that ends them. A head
// that could be read in more than one way (a repeated Host, Origin or Content-Length, a header
// name with blanks, a line break inside a value) is refused rather than guessed at.
RequestHead parseRequestHead(std::string_view head);

}  // namespace tv::net
