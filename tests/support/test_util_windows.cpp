#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/win_text.h"
#include "net/socket.h"
#include "support/test_util.h"

namespace tv::test {

TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path();
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    const auto p = base / ("tarvelin-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a name that already exists, so a folder is never shared;
    // the loop then tries another random number.
    if (std::filesystem::create_directory(p, ec)) {
      // The generic form has forward slashes, which fits the "/" that file() appends.
      path_ = p.generic_string();
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  // Under Wine a child's end is signalled a moment before its files are let go, and until then
  // the folder can't be deleted.
  std::error_code ec;
  // Up to 40 tries with 50 ms between them, about 2 s in all; after that the folder is left behind
  // without an error.
  for (int i = 0; i < 40; ++i) {
    ec.clear();
    std::filesystem::remove_all(path_, ec);
    if (!ec) return;
    Sleep(50);
  }
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  had_ = old != nullptr;
  if (had_) old_ = old;
  _putenv_s(name_.c_str(), value.c_str());
}

// An empty value makes _putenv_s remove the variable, which restores one that was not set before.
ScopedEnv::~ScopedEnv() { _putenv_s(name_.c_str(), had_ ? old_.c_str() : ""); }

LaunchOnBootSandbox::LaunchOnBootSandbox(std::string configHome)
    : configHome_(std::move(configHome)) {
  std::random_device rd;
  // The process id and a random number keep the keys of parallel processes and of successive
  // objects apart.
  hive_ = "Software\\tarvelin-test-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(rd());
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, widen(hive_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    std::abort();
  }
  // The process keeps its own duplicate of the handle while the stand-in is in place.
  const LSTATUS rc = RegOverridePredefKey(HKEY_CURRENT_USER, key);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) std::abort();
}

LaunchOnBootSandbox::~LaunchOnBootSandbox() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegDeleteTreeW(HKEY_CURRENT_USER, widen(hive_).c_str());
}

bool LaunchOnBootSandbox::registered() const {
  // With no buffers passed, the call only tells whether a string value of that name exists; its
  // text is not compared.
  return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                      L"Tarvelin", RRF_RT_REG_SZ, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

net::Socket connectLoopback(int port) {
  net::initSockets();
  net::Socket s(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s.valid() && connect(static_cast<SOCKET>(s.handle()), reinterpret_cast<sockaddr*>(&addr),
                           sizeof addr) != 0) {
    s.close();
  }
  return s;
}

}  // namespace tv::test
