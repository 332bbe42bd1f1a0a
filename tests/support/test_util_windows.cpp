#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "net/socket.h"
#include "support/test_util.h"

namespace tv::test {

TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path();
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    const auto p = base / ("tarvelin-test-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.generic_string();
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  had_ = old != nullptr;
  if (had_) old_ = old;
  _putenv_s(name_.c_str(), value.c_str());
}

ScopedEnv::~ScopedEnv() { _putenv_s(name_.c_str(), had_ ? old_.c_str() : ""); }

namespace {

SOCKET connectLoopbackSocket(int port) {
  tv::net::initSockets();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

RawReply rawRequest(int port, const std::string& request, int timeoutMs) {
  RawReply reply;
  const SOCKET s = connectLoopbackSocket(port);
  if (s == INVALID_SOCKET) return reply;
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string data;
  char buf[8192];
  for (;;) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    if (WSAPoll(&p, 1, timeoutMs) <= 0) break;
    const int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::size_t length = 0;
    const auto cl = data.find("Content-Length: ");
    if (cl != std::string::npos && cl < end) length = std::stoul(data.substr(cl + 16));
    if (data.size() >= end + 4 + length) {
      reply.head = data.substr(0, end + 4);
      reply.body = data.substr(end + 4, length);
      reply.status = std::stoi(data.substr(9, 3));
      break;
    }
  }
  closesocket(s);
  return reply;
}

}  // namespace tv::test
