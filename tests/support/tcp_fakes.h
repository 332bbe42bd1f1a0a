#pragma once
// Loopback TCP ports with a known bad behaviour, for tests of time limits and failures. No
// traffic ever leaves the machine.
#include <vector>

namespace tv::test {

// A port on 127.0.0.1 where a connection attempt is refused at once: a socket is bound to it
// (so that nobody else takes it) but does not listen.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where a connection attempt never completes: a listener whose accept queue
// is full, so the kernel drops every further SYN and the dialer waits until its own limit.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace tv::test
