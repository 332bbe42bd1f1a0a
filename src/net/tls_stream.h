#pragma once
// A byte stream over TLS for long-lived tunnels (OpenSSL on Linux, Schannel on Windows). One
// thread reads while others write and a further one closes: the backend never lets two threads
// into the TLS library's connection at once, and a waiting reader never holds up a writer.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/cancel_token.h"

namespace tv::net {

using StreamClock = std::chrono::steady_clock;

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to len bytes, at least one. Fails at the end of the stream, when the read deadline
  // passes and once the stream is closed. Only one thread reads.
  virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
  // Writes all of data or fails, also when not done by the deadline. Calls from several threads
  // are serialised as whole calls: the bytes of two calls never mix.
  virtual Status write(std::string_view data, StreamClock::time_point deadline) = 0;
  // The deadline of the current and later reads; time_point::max() for none.
  virtual void setReadDeadline(StreamClock::time_point deadline) = 0;
  // Ends the connection; waiting reads and writes return at once with an error, later ones fail
  // too. Safe from any thread, more than once.
  virtual void close() = 0;
  // Like close, but first gives the peer until the deadline to end the connection, reading and
  // dropping what it still sends: a peer stuck writing to us gets to read our last frame.
  virtual void closeGracefully(StreamClock::time_point deadline) = 0;
  // The IPv4 address the connection reached, dotted ("" when unknown): of several addresses of a
  // name, the one that answered.
  virtual std::string peerAddress() const = 0;
};

// A TLS connection to host:port over IPv4 only. The certificate must chain to the system's
// trusted roots and name the host (a DNS name, also sent as the server name, or an IP address).
// TLS 1.2 or later; timeout covers name resolution, the connection and the handshake. A cancel
// ends the connection and the handshake at once (a name lookup in progress is left to finish).
Result<std::unique_ptr<ByteStream>> dialTLSStream(const std::string& host, const std::string& port,
                                                  std::chrono::milliseconds timeout,
                                                  const std::optional<CancelToken>& cancel = {});

}  // namespace tv::net
