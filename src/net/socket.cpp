/*
 * Formats IPv4 endpoints as text; a failed endpoint lookup becomes an empty string.
 */
#include "net/socket.h"

namespace tv::net {
namespace {

std::string dotted(const TcpEndpoint& e) {
  return std::to_string(e.addr[0]) + "." + std::to_string(e.addr[1]) + "." +
         std::to_string(e.addr[2]) + "." + std::to_string(e.addr[3]);
}

}  // namespace

std::string localAddress(const Socket& s) {
  const auto e = localEndpoint(s.handle());
  return e ? dotted(*e) + ":" + std::to_string(e->port) : "";
}

std::string peerIPv4(SocketHandle h) {
  const auto e = remoteEndpoint(h);
  return e ? dotted(*e) : "";
}

}  // namespace tv::net
