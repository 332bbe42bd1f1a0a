// Routes of the main table over rtnetlink. Every route added here carries ownRouteProtocol, and
// only routes carrying it are ever deleted.
#include <cstring>

#include "netcfg/luid.h"
#include "netcfg/netlink_linux.h"

namespace tv {
namespace {

using netlink::linuxFamilyOf;

// The route's message: a gateway when the next hop is a real neighbour; Windows reads a next hop
// that is unspecified or the interface's own address as "on the link", and so does this layer.
netlink::Request routeRequest(std::uint16_t type, std::uint16_t flags, const LUID& luid,
                              const IPPrefix& destination, const IPAddr& nextHop,
                              std::uint32_t metric) {
  const std::uint32_t index = std::uint32_t(luid.Value);
  const bool gateway = !nextHop.isUnspecified() && !netlink::hasOwnAddress(index, nextHop);
  rtmsg msg{};
  msg.rtm_family = std::uint8_t(linuxFamilyOf(destination.addr()));
  msg.rtm_dst_len = std::uint8_t(destination.bits());
  msg.rtm_table = RT_TABLE_MAIN;
  msg.rtm_protocol = std::uint8_t(ownRouteProtocol);
  msg.rtm_type = RTN_UNICAST;
  msg.rtm_scope = type == RTM_DELROUTE ? RT_SCOPE_NOWHERE
                  : gateway            ? RT_SCOPE_UNIVERSE
                                       : RT_SCOPE_LINK;
  netlink::Request r(type, flags, &msg, sizeof msg);
  r.addAddr(RTA_DST, destination.masked().addr());
  r.addU32(RTA_OIF, index);
  if (gateway) r.addAddr(RTA_GATEWAY, nextHop);
  if (metric != 0) r.addU32(RTA_PRIORITY, metric);
  return r;
}

// A next hop must be of the destination's family (or unspecified, meaning on-link).
bool usable(const IPPrefix& destination, const IPAddr& nextHop) {
  return destination.valid() && nextHop.valid() && nextHop.zone().empty() &&
         nextHop.is4() == destination.addr().is4();
}

}  // namespace

std::optional<MibIPforwardRow2> netlink::routeRowOf(const nlmsghdr& m) {
  if (m.nlmsg_type != RTM_NEWROUTE || m.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
  rtmsg msg;
  std::memcpy(&msg, NLMSG_DATA(&m), sizeof msg);
  const int fam = msg.rtm_family;
  // Another family, or a prefix longer than the family's addresses, is not a route of ours to read.
  if ((fam != AF_INET || msg.rtm_dst_len > 32) && (fam != AF_INET6 || msg.rtm_dst_len > 128)) {
    return std::nullopt;
  }
  const netlink::Attrs at(m, sizeof(rtmsg));
  if (at.u32(RTA_TABLE, msg.rtm_table) != RT_TABLE_MAIN || msg.rtm_type != RTN_UNICAST) {
    return std::nullopt;
  }
  std::uint32_t oif = at.u32(RTA_OIF);
  IPAddr gw = at.addr(RTA_GATEWAY, fam);
  // A multipath route: its first hop stands for it, as far as it lies within the attribute.
  if (const rtattr* mp = at.get(RTA_MULTIPATH); mp && !oif && RTA_PAYLOAD(mp) >= sizeof(rtnexthop)) {
    rtnexthop hop;
    std::memcpy(&hop, RTA_DATA(mp), sizeof hop);
    oif = std::uint32_t(hop.rtnh_ifindex);
    if (hop.rtnh_len >= RTNH_LENGTH(0) && hop.rtnh_len <= RTA_PAYLOAD(mp)) {
      int len = int(hop.rtnh_len) - int(RTNH_LENGTH(0));
      const auto* first = static_cast<const std::uint8_t*>(RTA_DATA(mp)) + RTNH_LENGTH(0);
      for (auto* a = reinterpret_cast<const rtattr*>(first); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == RTA_GATEWAY) gw = netlink::addrOf(a, fam);
      }
    }
  }
  const IPAddr zero = fam == AF_INET ? IPAddr::v4({}) : IPAddr::v6({});
  IPAddr dst = at.addr(RTA_DST, fam);
  if (!dst.valid()) dst = zero;
  if (!gw.valid()) gw = zero;
  MibIPforwardRow2 row;
  row.InterfaceLUID = oif;
  row.InterfaceIndex = oif;
  // Both addresses are valid, so neither call can fail.
  (void)row.DestinationPrefix.SetPrefix(IPPrefix(dst, msg.rtm_dst_len));
  (void)row.NextHop.SetAddrPort(gw, 0);
  row.Metric = at.u32(RTA_PRIORITY);
  row.Protocol = msg.rtm_protocol;
  return row;
}

Status LUID::AddRoute(const IPPrefix& destination, const IPAddr& nextHop,
                      std::uint32_t metric) const {
  if (!usable(destination, nextHop)) return Error(invalidParameterText);
  auto r = routeRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, *this, destination, nextHop, metric);
  return netlink::call(r);
}

Status LUID::DeleteRoute(const IPPrefix& destination, const IPAddr& nextHop) const {
  if (!usable(destination, nextHop)) return Error(invalidParameterText);
  auto r = routeRequest(RTM_DELROUTE, 0, *this, destination, nextHop, 0);
  return netlink::call(r);
}

Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) {
  rtmsg req{};
  req.rtm_family = std::uint8_t(netlink::linuxFamily(family));
  netlink::Request r(RTM_GETROUTE, 0, &req, sizeof req);
  std::vector<MibIPforwardRow2> rows;
  Status st = netlink::dump(r, [&](const nlmsghdr& m) {
    if (auto row = netlink::routeRowOf(m)) rows.push_back(*row);
  });
  if (!st) return st.error();
  return rows;
}

}  // namespace tv
