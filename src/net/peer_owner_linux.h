#pragma once
// The kernel's answer to a socket diagnostics lookup, apart from the socket that carries it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/peer_owner.h"

namespace tv::net {

// What one datagram of the kernel's answers to lookup seq (of the socket from -> to) says: the
// owner, or an error when the kernel refused or answered about another socket; nullopt when the
// answer is still to come. Messages of other lookups are passed over, and nothing is read beyond
// a message's or the datagram's end.
std::optional<Result<PeerOwner>> takeDiagAnswer(const std::uint8_t* data, std::size_t size,
                                                std::uint32_t seq, const TcpEndpoint& from,
                                                const TcpEndpoint& to);

}  // namespace tv::net
