#pragma once
// Loopback TCP ports with a known bad behaviour, for tests of time limits and failures. No
// traffic ever leaves the machine.
#include <vector>

#include "net/socket.h"

namespace tv::test {

// A port on 127.0.0.1 where a connection attempt is refused at once: a socket is bound to it
// (so that nobody else takes it) but does not listen.
class RefusedPort {
 public:
  RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  net::Socket bound_;
  int port_ = 0;
};

// A port on 127.0.0.1 where a connection attempt never completes: a listener whose accept queue
// is full, so the kernel drops every further SYN and the dialer waits until its own limit.
class UnansweredPort {
 public:
  UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int port() const { return port_; }

 private:
  net::Socket listener_;
  int port_ = 0;
  std::vector<net::Socket> fillers_;  // declared last, so that they close before the listener
};

}  // namespace tv::test
