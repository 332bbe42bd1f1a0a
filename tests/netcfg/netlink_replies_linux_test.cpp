// The kernel's netlink answers read apart from any socket: malformed datagrams of the kind a
// reader that trusts every length gets wrong (the well-formed ones come from the real kernel in
// the namespace tests of the routing layer and the local API's owner check).
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "net/peer_owner_linux.h"
#include "netcfg/netlink_linux.h"

namespace tv {
namespace {

constexpr std::uint32_t kSeq = 7;

// A datagram of whole messages, each as its header says, aligned as the kernel aligns them.
struct Datagram {
  std::vector<std::uint8_t> bytes;

  // Appends a message of type with the payload; its length field says `claimed` when given.
  Datagram& add(std::uint16_t type, const void* payload, std::size_t len, int claimed = -1,
                std::uint32_t seq = kSeq) {
    const std::size_t at = bytes.size();
    bytes.resize(at + NLMSG_SPACE(len));
    nlmsghdr h{};
    h.nlmsg_len = claimed >= 0 ? std::uint32_t(claimed) : std::uint32_t(NLMSG_LENGTH(len));
    h.nlmsg_type = type;
    h.nlmsg_seq = seq;
    std::memcpy(bytes.data() + at, &h, sizeof h);
    if (len) std::memcpy(bytes.data() + at + NLMSG_HDRLEN, payload, len);
    return *this;
  }
  Datagram& add(netlink::Request& r) {
    r.header()->nlmsg_seq = kSeq;
    const auto* p = reinterpret_cast<const std::uint8_t*>(r.header());
    bytes.insert(bytes.end(), p, p + NLMSG_ALIGN(r.header()->nlmsg_len));
    return *this;
  }
  // Bytes after the last message that form no message of their own.
  Datagram& raw(std::vector<std::uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  const nlmsghdr& first() const { return *reinterpret_cast<const nlmsghdr*>(bytes.data()); }
};

std::optional<Status> walk(const Datagram& d, int* messages = nullptr) {
  return netlink::takeReplies(d.bytes.data(), d.bytes.size(), kSeq, [&](const nlmsghdr&) {
    if (messages) ++*messages;
  });
}

TEST(NetlinkReplies, TheExchangeEndsOnlyOnItsOwnEnd) {
  const nlmsgerr ack{};
  nlmsgerr refused{};
  refused.error = -EEXIST;
  nlmsgerr absurd{};
  absurd.error = INT_MIN;
  const std::uint8_t row[16] = {};

  int messages = 0;
  // Two rows of the dump and the end of another request: the dump goes on.
  EXPECT_FALSE(walk(Datagram{}.add(RTM_NEWROUTE, row, sizeof row)
                        .add(RTM_NEWROUTE, row, sizeof row)
                        .add(NLMSG_DONE, nullptr, 0, -1, kSeq + 1),
                    &messages));
  EXPECT_EQ(messages, 2);

  auto end = walk(Datagram{}.add(NLMSG_DONE, nullptr, 0));
  ASSERT_TRUE(end);
  EXPECT_TRUE(*end);
  end = walk(Datagram{}.add(NLMSG_ERROR, &ack, sizeof ack));
  ASSERT_TRUE(end);
  EXPECT_TRUE(*end);
  end = walk(Datagram{}.add(NLMSG_ERROR, &refused, sizeof refused));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_EQ(end->error().message(), std::system_category().message(EEXIST));
  // No error number at all: still a refusal, and nothing negated that cannot be.
  end = walk(Datagram{}.add(NLMSG_ERROR, &absurd, sizeof absurd));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // An error message too short to hold its error, with zeros after it that would read as an
  // acknowledgement: the request did not succeed.
  Datagram shortError;
  shortError.add(NLMSG_ERROR, &ack, sizeof ack, NLMSG_HDRLEN);
  end = walk(shortError);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // A length beyond the datagram ends the walk there.
  Datagram cut;
  cut.add(RTM_NEWROUTE, row, sizeof row, 4096);
  messages = 0;
  EXPECT_FALSE(walk(cut, &messages));
  EXPECT_EQ(messages, 0);
}

netlink::Request routeMessage(std::uint8_t family, std::uint8_t dstLen) {
  rtmsg m{};
  m.rtm_family = family;
  m.rtm_dst_len = dstLen;
  m.rtm_table = RT_TABLE_MAIN;
  m.rtm_type = RTN_UNICAST;
  m.rtm_protocol = RTPROT_STATIC;
  return netlink::Request(RTM_NEWROUTE, 0, &m, sizeof m);
}

TEST(NetlinkReplies, RouteRowsOnlyFromWholeRoutesOfTheirFamily) {
  auto good = routeMessage(AF_INET, 16);
  good.addAddr(RTA_DST, IPAddr::v4({10, 9, 0, 0}));
  good.addAddr(RTA_GATEWAY, IPAddr::v4({10, 1, 0, 2}));
  good.addU32(RTA_OIF, 3);
  good.addU32(RTA_PRIORITY, 50);
  const auto row = netlink::routeRowOf(*good.header());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->DestinationPrefix.PrefixLength, 16);
  EXPECT_EQ(row->InterfaceIndex, 3u);
  EXPECT_EQ(row->Metric, 50u);
  EXPECT_EQ(row->NextHop.Addr(), IPAddr::v4({10, 1, 0, 2}));

  struct Case {
    const char* name;
    Datagram message;
  };
  const std::uint8_t half[4] = {AF_INET, 16, 0, 0};
  auto tooLong = routeMessage(AF_INET, 33);
  auto tooLong6 = routeMessage(AF_INET6, 129);
  auto otherFamily = routeMessage(AF_BRIDGE, 0);
  Case cases[] = {
      {"shorter than its family header", Datagram{}.add(RTM_NEWROUTE, half, sizeof half)},
      {"IPv4 prefix of 33 bits", Datagram{}.add(tooLong)},
      {"IPv6 prefix of 129 bits", Datagram{}.add(tooLong6)},
      {"another family", Datagram{}.add(otherFamily)},
  };
  for (const auto& c : cases) EXPECT_FALSE(netlink::routeRowOf(c.message.first())) << c.name;
}

// A multipath route whose first hop claims a gateway beyond its attribute, where the datagram
// goes on with bytes that read as one: the hop's interface counts, the bytes beyond do not.
TEST(NetlinkReplies, MultipathHopStaysWithinItsAttribute) {
  auto route = routeMessage(AF_INET, 16);
  route.addAddr(RTA_DST, IPAddr::v4({10, 9, 0, 0}));
  rtnexthop hop{};
  hop.rtnh_len = RTNH_LENGTH(0) + RTA_LENGTH(4);
  hop.rtnh_ifindex = 4;
  route.addAttr(RTA_MULTIPATH, &hop, sizeof hop);
  Datagram d;
  d.add(route).raw({RTA_LENGTH(4), 0, RTA_GATEWAY, 0, 10, 6, 6, 6});

  const auto row = netlink::routeRowOf(d.first());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->InterfaceIndex, 4u);
  EXPECT_EQ(row->NextHop.Addr(), IPAddr::v4({}));
}

TEST(NetlinkReplies, AddressRowsOnlyFromWholeMessages) {
  ifaddrmsg m{};
  m.ifa_family = AF_INET;
  m.ifa_prefixlen = 24;
  m.ifa_index = 5;
  netlink::Request whole(RTM_NEWADDR, 0, &m, sizeof m);
  whole.addAddr(IFA_LOCAL, IPAddr::v4({10, 1, 0, 1}));
  const auto row = netlink::addressRowOf(*whole.header());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->msg.ifa_index, 5u);
  EXPECT_EQ(row->local, IPAddr::v4({10, 1, 0, 1}));
  EXPECT_FALSE(row->address.valid());

  Datagram cut;
  cut.add(RTM_NEWADDR, &m, 4);
  EXPECT_FALSE(netlink::addressRowOf(cut.first()));
}

TEST(SockDiagReplies, OnlyAWholeAnswerAboutTheSocketAskedForNamesAnOwner) {
  const net::TcpEndpoint from{{127, 0, 0, 1}, 40000}, to{{127, 0, 0, 1}, 8765};
  inet_diag_msg answer{};
  answer.idiag_family = AF_INET;
  answer.idiag_state = TCP_ESTABLISHED;
  answer.id.idiag_sport = htons(40000);
  answer.id.idiag_dport = htons(8765);
  answer.id.idiag_src[0] = answer.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  answer.idiag_uid = 1234;
  answer.idiag_inode = 99;
  inet_diag_msg other = answer;
  other.id.idiag_sport = htons(40001);
  const nlmsgerr ack{};

  const auto take = [&](const Datagram& d) {
    return net::takeDiagAnswer(d.bytes.data(), d.bytes.size(), kSeq, from, to);
  };
  auto owner = take(Datagram{}.add(NLMSG_ERROR, &ack, sizeof ack).add(SOCK_DIAG_BY_FAMILY, &answer, sizeof answer));
  ASSERT_TRUE(owner);
  ASSERT_TRUE(*owner) << owner->error().message();
  EXPECT_EQ((*owner)->who, "uid 1234");

  struct Case {
    const char* name;
    Datagram d;
  };
  Case refusals[] = {
      {"about another socket", Datagram{}.add(SOCK_DIAG_BY_FAMILY, &other, sizeof other)},
      {"shorter than an answer", Datagram{}.add(SOCK_DIAG_BY_FAMILY, &answer, 8)},
      {"an error too short to hold its error",
       Datagram{}.add(NLMSG_ERROR, &ack, sizeof ack, NLMSG_HDRLEN)},
      {"no such socket", Datagram{}.add(NLMSG_DONE, nullptr, 0)},
  };
  for (const auto& c : refusals) {
    owner = take(c.d);
    ASSERT_TRUE(owner) << c.name;
    EXPECT_FALSE(*owner) << c.name;
  }
  // Another lookup's answer is not this one's.
  EXPECT_FALSE(take(Datagram{}.add(SOCK_DIAG_BY_FAMILY, &answer, sizeof answer, -1, kSeq + 1)));
}

}  // namespace
}  // namespace tv
