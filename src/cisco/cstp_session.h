#pragma once
// The CSTP tunnel session: one TLS connection to the server carrying the tunnel's frames, opened
// with the session cookie of the sign-in (cisco/auth.h), and the parameters the server assigned
// in its reply headers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/cisco_ops.h"
#include "net/tls_stream.h"

namespace tv::cisco {

// Frame types.
enum : std::uint8_t {
  kFrameData = 0,        // one IPv4 packet
  kFrameDpdRequest = 3,  // answered at once with kFrameDpdResponse
  kFrameDpdResponse = 4,
  kFrameDisconnect = 5,  // ends the session; the payload is a one-byte reason
  kFrameKeepalive = 7,
  kFrameTerminate = 9,  // the server ends the session
};
// Reason of a kFrameDisconnect sent by the client: the user disconnected. The server then also
// invalidates the cookie, so the session does not linger there.
inline constexpr std::uint8_t kDisconnectUser = 0xb0;

inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr std::size_t kMaxPayload = 0xffff;

struct CstpFrame {
  std::uint8_t type = 0;
  std::string payload;
};

// The 8 header bytes of a frame; the payload follows them.
std::string frameHeader(std::uint8_t type, std::size_t payloadLen);
// The type and payload length from the 8 header bytes, or an error ("bad CSTP frame") when they
// do not begin with "STF". The fourth and eighth byte are not looked at.
Result<std::pair<std::uint8_t, std::size_t>> parseFrameHeader(std::string_view header);

// What the server assigned in the reply to the CONNECT request.
struct CstpParams {
  std::string IP;       // X-CSTP-Address
  std::string Netmask;  // X-CSTP-Netmask; may be empty
  int MTU = 1400;       // X-CSTP-MTU; recorded only
  std::vector<std::string> DNS;       // every X-CSTP-DNS in order
  std::vector<std::string> Routes;    // every X-CSTP-Split-Include in order; recorded only
  std::vector<std::string> Excludes;  // every X-CSTP-Split-Exclude in order
  int DPD = 30;                       // X-CSTP-DPD, seconds
  int Keep = 20;                      // X-CSTP-Keepalive, seconds
};

// Applies one reply header line (without its line end) to p; names match in any letter case,
// the value is what follows the first ": " unchanged, and unknown headers are ignored.
void applyCstpHeader(CstpParams& p, std::string_view line);

class cstpSession;
// openCSTP over an established connection: writes the request and reads the reply.
Result<std::shared_ptr<cstpSession>> openCSTPOn(std::unique_ptr<net::ByteStream> conn,
                                                const std::string& hostName,
                                                const std::string& cookie,
                                                const std::optional<net::CancelToken>& cancel = {});

// The open tunnel session. Thread use: one thread calls readPacket; writeFrame and writePacket
// may be called from several threads at once (each frame goes out whole); Close from any thread.
class cstpSession : public CiscoSession, public CstpParams {
 public:
  // A session over an established connection; openCSTPOn reads the reply through it.
  cstpSession(std::unique_ptr<net::ByteStream> conn, std::string host);
  ~cstpSession() override;

  std::string Host;      // the server's host name, without port
  std::string ServerIP;  // the address the connection reached

  // Reads one frame. Data frames add their payload length to the received counter.
  Result<CstpFrame> readPacket();
  // Writes one frame with one write of header and payload. payload is at most kMaxPayload bytes.
  Status writeFrame(std::uint8_t type, std::string_view payload);
  // Counts the packet as sent, then writes it as a data frame.
  Status writePacket(std::string_view packet);
  // Reads (readPacket) fail once this time has passed; time_point::max() for no limit.
  void setReadDeadline(std::chrono::steady_clock::time_point deadline);
  // Tells the server that the user disconnected (kFrameDisconnect with kDisconnectUser), then
  // closes the connection, which ends a waiting read or write at once; Close itself waits up to
  // 2 s for the server to take the frame. Failures are ignored; a second call does nothing.
  void Close() override;
  // Payload bytes of data frames: (sent, received).
  std::pair<std::int64_t, std::int64_t> Counters() const;

 private:
  friend Result<std::shared_ptr<cstpSession>> openCSTPOn(
      std::unique_ptr<net::ByteStream>, const std::string&, const std::string&,
      const std::optional<net::CancelToken>&);
  Status fill(std::size_t need);
  // One line of the reply, line end included, at most 8 KiB.
  Result<std::string> readLine();

  std::unique_ptr<net::ByteStream> conn;
  std::string br;  // bytes read ahead of the caller (buffered reader)
  std::size_t brPos = 0;
  std::atomic<std::int64_t> rx{0};
  std::atomic<std::int64_t> tx{0};
  std::atomic<bool> closed{false};
};

// The tunnel's TLS dialer: address is "host:port" (a bracketed IPv6 literal allowed) or a bare
// host (port 443); IPv4 only; 12 s for the connection and the handshake, unless cancelled.
Result<std::unique_ptr<net::ByteStream>> dialTLS(const std::string& address,
                                                 const std::optional<net::CancelToken>& cancel = {});

// Dials the server and opens the tunnel with the cookie; on success the session is ready for
// frames. Errors: the dial's, the request's or reply's failures, "CSTP رد شد: %s" for a refusal,
// "سرور آدرس IP اختصاص نداد" when no address was assigned. A cancel ends it at once, with an error.
Result<std::shared_ptr<cstpSession>> openCSTP(const std::string& serverAddress,
                                              const std::string& hostName,
                                              const std::string& cookie,
                                              const std::optional<net::CancelToken>& cancel = {});

// The prefix length of a dotted IPv4 netmask: 24 when the text is not one, 0 when the bits are
// not contiguous.
int maskPrefixLen(std::string_view mask);
// One or two decimal digits; anything else fails with "nan".
Result<int> parseShortDecimal(std::string_view text);

}  // namespace tv::cisco
