/*
 * Turns a host name into one IPv4 address with a blocking getaddrinfo call; a failed lookup and a
 * lookup without IPv4 results both give the invalid IPAddr.
 */
#include "cisco/resolve.h"

#include "net/inet.h"
#include "net/socket.h"

namespace tv {

IPAddr firstIPv4Of(const std::string& name) {
  net::initSockets();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return {};
  IPAddr out;
  for (const addrinfo* p = res; p && !out.valid(); p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    // sin_addr is in network byte order, so b[0] is the leading octet on any CPU.
    const auto* b = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr);
    out = IPAddr::v4({b[0], b[1], b[2], b[3]});
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace tv
