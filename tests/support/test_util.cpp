/*
 * Portable helpers for looking at files a program left behind and for speaking plain HTTP to a
 * local port. pageRequest builds its text with pageRequestText and passes it to rawRequest, which
 * opens a connection with connectLoopback, sends, and reads one reply. Failures come back as
 * values a test can compare, such as a zero status.
 */
#include "support/test_util.h"

#include "base/fs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tv::test {

bool runningInCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& known) {
  std::vector<std::string> stray;
  std::error_code ec;
  // With ec given, a folder that can't be opened yields no entries instead of an exception, so the
  // result is empty then too.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::u8string utf8 = e.path().filename().u8string();
    const std::string name(utf8.begin(), utf8.end());
    if (std::find(known.begin(), known.end(), name) == known.end()) stray.push_back(name);
  }
  return stray;
}

std::string slurp(const std::string& path) {
  auto r = readFile(path);
  return r ? *r : std::string("<unreadable>");
}

// The reply keeps status 0 and empty texts unless a complete response arrived: a failed
// connection, a timeout or an early close all end that way.
RawReply rawRequest(int port, const std::string& request, int timeoutMs) {
  RawReply reply;
  const net::Socket s = connectLoopback(port);
  if (!s.valid()) return reply;
  net::sendAll(s, request, timeoutMs);
  std::string data;
  char buf[8192];
  for (;;) {
    const long n = net::recvSome(s, buf, sizeof buf, timeoutMs);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::size_t length = 0;
    const auto cl = data.find("Content-Length: ");
    // Only a length found inside the head counts, not the same words in the body. Without one the
    // body is taken as empty. 16 is the length of "Content-Length: ".
    if (cl != std::string::npos && cl < end) length = std::stoul(data.substr(cl + 16));
    if (data.size() >= end + 4 + length) {
      reply.head = data.substr(0, end + 4);
      reply.body = data.substr(end + 4, length);
      // In "HTTP/1.1 200 OK" the three characters from index 9 are "200".
      reply.status = std::stoi(data.substr(9, 3));
      break;
    }
  }
  return reply;
}

std::string pageRequestText(int port, const std::string& method, const std::string& path,
                            const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
  for (const auto& [k, v] : extraHeaders) req += k + ": " + v + "\r\n";
  // A POST states its length even when the body is empty, as "Content-Length: 0".
  if (!body.empty() || method == "POST") {
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return req + "\r\n" + body;
}

RawReply pageRequest(int port, const std::string& method, const std::string& path,
                     const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  return rawRequest(port, pageRequestText(port, method, path, body, extraHeaders));
}

}  // namespace tv::test
