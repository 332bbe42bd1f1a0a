#include "net/peer_owner.h"

namespace tv::net {

Result<PeerOwner> peerOwner(const Socket& conn) {
  auto local = localEndpoint(conn.handle());
  if (!local) return local.error();
  auto remote = remoteEndpoint(conn.handle());
  if (!remote) return remote.error();
  // The client's socket is the one that sends from its address to ours.
  return tcpSocketOwner(*remote, *local);
}

}  // namespace tv::net
