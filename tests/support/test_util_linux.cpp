/*
 * The Linux side of the test helpers: temporary folders, environment variables, the autostart
 * check and loopback connections. The scoped objects change the process or the disk in their
 * constructor and undo it in their destructor, so nested ones must end in reverse order.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_util.h"

namespace tv::test {

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/tarvelin-test-XXXXXX";
  // mkdtemp creates the folder and writes the chosen name over the X's in tmpl, so path_ is taken
  // only afterwards.
  if (!mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the folder; without the owner's rights its entries
  // could not be listed or removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  had_ = old != nullptr;
  // The value is copied before setenv, which may invalidate the pointer from getenv. had_ keeps an
  // empty variable apart from an unset one.
  if (had_) old_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// The configuration folder is the test's own already; nothing else to move.
LaunchOnBootSandbox::LaunchOnBootSandbox(std::string configHome)
    : configHome_(std::move(configHome)) {}

LaunchOnBootSandbox::~LaunchOnBootSandbox() = default;

bool LaunchOnBootSandbox::registered() const {
  return std::filesystem::exists(configHome_ + "/autostart/tarvelin.desktop");
}

net::Socket connectLoopback(int port) {
  net::initSockets();
  net::Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s.valid() && connect(s.handle(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    s.close();
  }
  return s;
}

}  // namespace tv::test
