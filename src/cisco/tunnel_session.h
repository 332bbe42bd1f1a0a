#pragma once
// What the tunnel needs of an open CSTP session: its parameters and its frame operations.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cisco/cstp_session.h"
#include "engine/cisco_ops.h"

namespace tv {

// The session's parameters from the server's reply, and the server.
struct TunnelParams : cisco::CstpParams {
  std::string Host;      // the server's host name, without port
  std::string ServerIP;  // the address the session's connection reached: the route to it must
                         // stay outside the tunnel
};

class TunnelSession : public CiscoSession {
 public:
  virtual const TunnelParams& params() const = 0;
  // Reads one frame, waiting at most limit for it to begin; its type, with its payload in
  // payload. Any failure (time limit, closed connection, bad frame) ends the tunnel.
  virtual Result<std::uint8_t> readPacket(std::string& payload, std::chrono::milliseconds limit) = 0;
  virtual Status writeFrame(std::uint8_t type, std::string_view payload) = 0;
  // Counts the packet as sent and writes it as a data frame.
  virtual Status writePacket(std::string_view packet) = 0;
  // Bytes of data frames sent and received, read atomically.
  virtual std::pair<std::int64_t, std::int64_t> Counters() const = 0;
};

// The open CSTP session as the tunnel uses it.
std::shared_ptr<TunnelSession> tunnelSessionOf(std::shared_ptr<cisco::cstpSession> session);

}  // namespace tv
