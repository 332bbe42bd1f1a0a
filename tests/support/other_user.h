#pragma once
// Another user of the same machine, for tests of what the program lets other people on it do:
// real processes that have given up root for that user's ids. Needs root.
#include <sys/types.h>

#include <string>

#include "support/test_util.h"

namespace tv::test {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// The system's "nobody" (65534 where it has no such account).
UserIds nobodyUser();

// Sends raw bytes to 127.0.0.1:port from a new process of that user and reads one response, as
// rawRequest does.
RawReply rawRequestAs(const UserIds& user, int port, const std::string& request,
                      int timeoutMs = 5000);

// A process of that user holding a TCP connection to 127.0.0.1:port (from a dual-stack IPv6
// socket to ::ffff:127.0.0.1 when mappedIPv6) until the object goes.
class ConnectionAs {
 public:
  ConnectionAs(const UserIds& user, int port, bool mappedIPv6 = false);
  ~ConnectionAs();
  ConnectionAs(const ConnectionAs&) = delete;
  ConnectionAs& operator=(const ConnectionAs&) = delete;
  // True once the connection is made; false when it could not be.
  bool connected() const { return connected_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;  // the child ends when this pipe closes
  bool connected_ = false;
};

}  // namespace tv::test
