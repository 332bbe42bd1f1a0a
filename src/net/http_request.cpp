/*
 * Turns the raw text of a request head into a RequestHead without touching a socket. Control runs
 * straight down parseRequestHead: request line, target, header lines, then body length and
 * connection reuse, and the first rule broken ends it with a status. The small helpers above it
 * judge characters, decode escapes and search lists, and keep no state. serveConnection calls it
 * once the blank line has arrived, then uses contentLength to cut the body from its buffer.
 */
#include "net/http_request.h"

#include <algorithm>

#include "net/http_text.h"

namespace tv::net {

// Names compare byte for byte, so a caller passing "Host" finds nothing. The value is returned as
// a copy.
std::optional<std::string> HttpRequest::header(std::string_view lowerName) const {
  for (const auto& [k, v] : headers) {
    if (k == lowerName) return v;
  }
  return std::nullopt;
}

namespace {

// The methods the server knows; anything else is answered with 501.
constexpr std::string_view knownMethods[] = {"GET",    "HEAD",    "POST", "PUT",
                                             "DELETE", "OPTIONS", "PATCH"};

// Headers whose second copy would make the request mean two things.
constexpr std::string_view singleHeaders[] = {"host", "origin", "content-length"};

bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  // all_of is true for an empty range, hence the separate test for emptiness.
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, "%4" fails.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, a slash. A plus sign is left as it is.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// True when a comma-separated header value such as "keep-alive, Upgrade" holds the token.
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Only the list item is lowered, so the token must be passed in lower case.
    if (asciiLower(trimOWS(list.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Starts from a fresh RequestHead, so nothing parsed before the refusal leaks out.
RequestHead refuse(int status) {
  RequestHead h;
  h.status = status;
  return h;
}

}  // namespace

RequestHead parseRequestHead(std::string_view head) {
  RequestHead out;
  HttpRequest& req = out.request;

  // Request line: exactly "METHOD SP target SP version".
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const std::size_t sp1 = requestLine.find(' ');
  // A missing first space carries npos over to sp2, so one test below covers both.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(400);
  }
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return refuse(400);
  if (std::any_of(target.begin(), target.end(), [](char c) { return c <= ' ' || c == 0x7f; })) {
    return refuse(400);
  }
  // Checked after the syntax, so a garbled method gets 400 and a well-formed unknown one 501.
  if (std::find(std::begin(knownMethods), std::end(knownMethods), method) ==
      std::end(knownMethods)) {
    return refuse(501);
  }
  // Copied, because the views point into the caller's buffer, which serveConnection erases right
  // after parsing.
  req.method = std::string(method);
  req.target = std::string(target);
  req.version = std::string(version);
  const std::size_t q = target.find('?');
  // Split before decoding, so an escaped "%3F" stays part of the path.
  auto path = percentDecode(target.substr(0, q));
  // The leading slash is required of every method, so "OPTIONS *" is refused too.
  if (!path || path->empty() || (*path)[0] != '/') return refuse(400);
  req.path = std::move(*path);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));

  // Header lines.
  std::string connection;
  // start sits on the line break before each header; without headers it is npos and the loop never
  // runs.
  for (std::size_t start = lineEnd; start != std::string_view::npos;) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    start = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return refuse(400);
    const std::string_view value = trimOWS(line.substr(colon + 1));
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      return refuse(400);
    }
    std::string name = asciiLower(line.substr(0, colon));
    // The current header is not stored yet, so a hit means an earlier copy.
    if (std::find(std::begin(singleHeaders), std::end(singleHeaders), name) !=
            std::end(singleHeaders) &&
        req.header(name)) {
      return refuse(400);
    }
    // Repeated Connection headers are joined into one list for hasToken.
    if (name == "connection") connection += std::string(value) + ",";
    req.headers.emplace_back(std::move(name), std::string(value));
  }

  // Body framing: Content-Length only; the page and every client of ours send it.
  if (req.header("transfer-encoding")) return refuse(411);
  if (auto cl = req.header("content-length")) {
    // Digits only, so "+5" and "-1" fail; twelve of them at most keep stoull from overflowing and
    // throwing.
    if (cl->empty() || cl->size() > 12 ||
        cl->find_first_not_of("0123456789") != std::string::npos) {
      return refuse(400);
    }
    out.contentLength = std::stoull(*cl);
  }
  // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay.
  out.keepAlive =
      version == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
  return out;
}

}  // namespace tv::net
