#pragma once
// Who holds the other end of a loopback TCP connection. Anyone on the machine can connect to
// 127.0.0.1, so the local API asks the kernel whose socket a connection comes from and answers
// only the program's own user.
#include <string>

#include "base/error.h"
#include "net/socket.h"

namespace tv::net {

struct PeerOwner {
  bool own = false;  // the socket belongs to the user this program runs as
  std::string who;   // its owner as the system names it ("uid 1000", a SID), for the log
  // The system names the owner of no socket at all, not even of the listener that `to` names
  // when it is this process's own (Wine shows process 0 for every socket): nothing could be
  // checked. Never so on Linux or on Windows itself.
  bool unchecked = false;
};

// The owner of the TCP socket of this machine whose own end is `from` and whose other end is
// `to`, as the kernel records it (Linux: socket diagnostics over netlink; Windows: the owning
// process of the TCP table and its user). An error when the system cannot tell, also when that
// socket is already closed: a closed socket has no owner left to ask about.
Result<PeerOwner> tcpSocketOwner(const TcpEndpoint& from, const TcpEndpoint& to);

// The owner of the client's socket of a loopback connection that this process accepted.
Result<PeerOwner> peerOwner(const Socket& conn);

}  // namespace tv::net
