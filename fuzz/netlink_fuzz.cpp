// libFuzzer target for the kernel's netlink answers: the route and address dumps and the
// acknowledgements of the routing layer, and the socket diagnostics answer behind the local API's
// owner check. The input is one datagram; the corpus holds real ones (sequence number 1).
// Besides crashes and sanitizer findings it checks what must hold for every input.
#include <cstdint>
#include <vector>

#include "check.h"
#include "net/peer_owner_linux.h"
#include "netcfg/netlink_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Aligned as the receive buffers are, and no longer than the datagram, so that reading past it
  // is a sanitizer finding.
  const std::vector<std::uint8_t> datagram(data, data + size);
  const std::uint8_t* const begin = datagram.data();
  constexpr std::uint32_t seq = 1;

  const auto end = tv::netlink::takeReplies(begin, size, seq, [&](const nlmsghdr& m) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(&m);
    check(m.nlmsg_seq == seq && at >= begin && at + m.nlmsg_len <= begin + size);
    if (const auto route = tv::netlink::routeRowOf(m)) {
      check(route->DestinationPrefix.PrefixLength <= 128);
      check(route->InterfaceIndex == route->InterfaceLUID);
    }
    (void)tv::netlink::addressRowOf(m);
  });
  // The exchange never ends without a message of its own saying so.
  if (end) check(size >= sizeof(nlmsghdr));

  const tv::net::TcpEndpoint from{{127, 0, 0, 1}, 40000}, to{{127, 0, 0, 1}, 8765};
  if (const auto owner = tv::net::takeDiagAnswer(begin, size, seq, from, to); owner && *owner) {
    check((*owner)->who.starts_with("uid "));
  }
  return 0;
}
