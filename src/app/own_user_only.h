#pragma once
// The local API's gate against the other users of the same machine: anyone on it can connect to
// 127.0.0.1, and without the gate could sign the owner out, connect, disconnect or read the
// profile.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "net/socket.h"

namespace tv {

class OwnUserOnly {
 public:
  // How often the log may tell again of the same stranger.
  static constexpr std::chrono::minutes kLogEvery{10};

  // True when the connection's client socket belongs to the user this program runs as. Any other
  // owner, or one the system cannot name, is turned away; the log says so once per stranger
  // within kLogEvery, not once per connection. A system that keeps no owners at all (Wine) is
  // served unchecked, and the log says that too.
  bool admit(const net::Socket& conn);

 private:
  // Whether this stranger (or "?" for an unnamed one) is news for the log now.
  bool newRefusal(const std::string& key);

  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastLogged_;
};

}  // namespace tv
