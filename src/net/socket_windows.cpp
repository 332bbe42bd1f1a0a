// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "net/socket.h"
namespace tv::net {
void Socket::close() {}
void initSockets() {}
Result<Socket> listenTCP(const std::string&, int, int) { return Error("not built for Windows yet"); }
Result<Socket> acceptConn(const Socket&) { return Error("not built for Windows yet"); }
std::string localAddress(const Socket&) { return ""; }
long recvSome(const Socket&, char*, std::size_t, int) { return kRecvError; }
bool sendAll(const Socket&, std::string_view, int) { return false; }
void shutdownBoth(SocketHandle) {}
}  // namespace tv::net
