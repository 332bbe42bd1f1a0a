// Interface addresses over rtnetlink.

#include <cstring>

#include "netcfg/luid.h"
#include "netcfg/netlink_linux.h"

namespace tv {
namespace {

using netlink::linuxFamily;
using netlink::linuxFamilyOf;

// Lists the addresses of one interface. The request names only the family, so rows of other
// interfaces are dropped in the callback; AF_UNSPEC keeps every family.
Result<std::vector<netlink::AddressRow>> addressesOf(std::uint32_t index, int family) {
  ifaddrmsg req{};
  req.ifa_family = std::uint8_t(family);
  netlink::Request r(RTM_GETADDR, 0, &req, sizeof req);
  std::vector<netlink::AddressRow> rows;
  Status st = netlink::dump(r, [&](const nlmsghdr& m) {
    auto row = netlink::addressRowOf(m);
    if (!row || row->msg.ifa_index != index) return;
    if (family != AF_UNSPEC && row->msg.ifa_family != family) return;
    rows.push_back(*row);
  });
  if (!st) return st.error();
  return rows;
}

}  // namespace

std::optional<netlink::AddressRow> netlink::addressRowOf(const nlmsghdr& m) {
  // The length is checked before the copy, so a message too short to hold an ifaddrmsg is never
  // read past its end.
  if (m.nlmsg_type != RTM_NEWADDR || m.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
    return std::nullopt;
  }
  AddressRow row;
  std::memcpy(&row.msg, NLMSG_DATA(&m), sizeof row.msg);
  const Attrs at(m, sizeof(ifaddrmsg));
  row.local = at.addr(IFA_LOCAL, row.msg.ifa_family);
  row.address = at.addr(IFA_ADDRESS, row.msg.ifa_family);
  return row;
}

// Lists first, then sends one deletion per address. A failed deletion is ignored and the loop goes
// on, so success means only that the list could be read.
Status LUID::FlushIPAddresses(AddressFamily family) const {
  auto rows = addressesOf(std::uint32_t(Value), linuxFamily(family));
  if (!rows) return rows.error();
  for (const auto& row : *rows) {
    netlink::Request r(RTM_DELADDR, 0, &row.msg, sizeof row.msg);
    // The deletion repeats the attributes the kernel reported, so that it names this very address;
    // one the row lacks is left out.
    if (row.local.valid()) r.addAddr(IFA_LOCAL, row.local);
    if (row.address.valid()) r.addAddr(IFA_ADDRESS, row.address);
    (void)netlink::call(r);
  }
  return {};
}

Status LUID::AddIPAddress(const IPPrefix& prefix) const {
  if (!prefix.valid()) return Error(invalidParameterText);
  ifaddrmsg msg{};
  msg.ifa_family = std::uint8_t(linuxFamilyOf(prefix.addr()));
  msg.ifa_prefixlen = std::uint8_t(prefix.bits());
  // The address is usable at once: no duplicate address detection holds it back.
  msg.ifa_flags = prefix.addr().is6() ? IFA_F_NODAD : 0;
  msg.ifa_scope = RT_SCOPE_UNIVERSE;
  msg.ifa_index = std::uint32_t(Value);
  // With NLM_F_EXCL the kernel refuses an address the interface already has, and the caller gets
  // that error.
  netlink::Request r(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &msg, sizeof msg);
  // On a point-to-point link IFA_ADDRESS is the peer's address; the same value in both attributes
  // means there is no separate peer.
  r.addAddr(IFA_LOCAL, prefix.addr());
  r.addAddr(IFA_ADDRESS, prefix.addr());
  return netlink::call(r);
}

bool netlink::hasOwnAddress(std::uint32_t index, const IPAddr& addr) {
  auto rows = addressesOf(index, linuxFamilyOf(addr));
  if (!rows) return false;
  for (const auto& row : *rows) {
    // IPv6 rows often lack IFA_LOCAL, and then IFA_ADDRESS is the interface's own address. Where
    // both are present IFA_ADDRESS may be the peer's, so it is not compared.
    if (row.local == addr || (!row.local.valid() && row.address == addr)) return true;
  }
  return false;
}

}  // namespace tv
