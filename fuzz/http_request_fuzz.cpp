// libFuzzer target for the local server's request-head parser (the README says how to build
// and run it).
// Besides crashes and sanitizer findings it checks what must hold for every head it accepts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_request.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The server hands over what comes before the first blank line.
  in = in.substr(0, in.find("\r\n\r\n"));
  const tv::net::RequestHead head = tv::net::parseRequestHead(in);
  if (head.status != 0) {
    check(head.status == 400 || head.status == 411 || head.status == 501);
    return 0;
  }
  const tv::net::HttpRequest& r = head.request;
  check(!r.method.empty() && r.body.empty());
  check(r.version == "HTTP/1.1" || r.version == "HTTP/1.0");
  check(!r.path.empty() && r.path[0] == '/');
  check(r.target.find_first_of(" \r\n") == std::string_view::npos);
  int host = 0, origin = 0, length = 0;
  for (const auto& [name, value] : r.headers) {
    check(!name.empty() &&
          name.find_first_of(" \t:\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos);
    check(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
    check(value.empty() || (value.front() != ' ' && value.back() != ' '));
    host += name == "host";
    origin += name == "origin";
    length += name == "content-length";
    check(name != "transfer-encoding");
  }
  check(host <= 1 && origin <= 1 && length <= 1);
  check(length == 1 || head.contentLength == 0);
  return 0;
}
