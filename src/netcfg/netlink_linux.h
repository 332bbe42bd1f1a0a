#pragma once
// A minimal rtnetlink client: one request and its acknowledgement, or one dump and its replies,
// each on a socket of its own.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <linux/rtnetlink.h>
#include <linux/if_addr.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "netcfg/ip.h"
#include "netcfg/types.h"

namespace tv::netlink {

// A request under construction: the netlink header, the family header T and the attributes.
class Request {
 public:
  Request(std::uint16_t type, std::uint16_t flags, const void* header, std::size_t headerLen);

  void addAttr(std::uint16_t type, const void* data, std::size_t len);
  void addU32(std::uint16_t type, std::uint32_t v) { addAttr(type, &v, sizeof v); }
  // The address's bytes: four for IPv4, sixteen for IPv6.
  void addAddr(std::uint16_t type, const IPAddr& a) { addAttr(type, a.bytes(), a.is4() ? 4 : 16); }
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }

 private:
  std::vector<std::uint8_t> buf_;
};

// Walks one datagram of the kernel's answers to request seq: hands fn each message of that
// request until the end of a dump, the acknowledgement or the kernel's refusal, which ends the
// exchange with that status; nullopt when the exchange goes on in the next datagram. Messages of
// other requests are passed over, and nothing is read beyond a message's or the datagram's end.
std::optional<Status> takeReplies(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                                  const std::function<void(const nlmsghdr&)>& fn);

// Sends the request and waits for the kernel's acknowledgement; the kernel's refusal comes back
// as the system's text for its error number.
Status call(Request& req);
// Sends a dump request and hands every reply message to fn.
Status dump(Request& req, const std::function<void(const nlmsghdr&)>& fn);

// An address attribute of the family (AF_INET or AF_INET6), or the invalid address.
IPAddr addrOf(const rtattr* a, int family);

// The attributes of a reply after its family header, by type (later ones win); empty views for
// absent ones.
struct Attrs {
  Attrs(const nlmsghdr& msg, std::size_t headerLen);
  const rtattr* get(std::uint16_t type) const { return type < byType.size() ? byType[type] : nullptr; }
  std::uint32_t u32(std::uint16_t type, std::uint32_t absent = 0) const;
  // An address attribute of the family (AF_INET or AF_INET6), or the invalid address.
  IPAddr addr(std::uint16_t type, int family) const;
  std::vector<const rtattr*> byType;
};

// AF_INET or AF_INET6 for the layer's (Windows-numbered) families; AF_UNSPEC for any other.
inline int linuxFamily(AddressFamily family) {
  return family == AF_INET_WIN ? AF_INET : family == AF_INET6_WIN ? AF_INET6 : AF_UNSPEC;
}
inline int linuxFamilyOf(const IPAddr& a) { return a.is4() ? AF_INET : AF_INET6; }

// The rows of the dumps, one message each: a unicast route of the main table, and an interface
// address. nullopt for a message of another kind, or one too short for its family header.
std::optional<MibIPforwardRow2> routeRowOf(const nlmsghdr& m);
struct AddressRow {
  ifaddrmsg msg;
  IPAddr local;
  IPAddr address;
};
std::optional<AddressRow> addressRowOf(const nlmsghdr& m);

// True when addr is one of the interface's own addresses.
bool hasOwnAddress(std::uint32_t index, const IPAddr& addr);

}  // namespace tv::netlink
