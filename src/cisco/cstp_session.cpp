/*
 * Opens a CSTP session over a TLS stream and then moves frames across it. The reply to the CONNECT
 * request is read line by line through the same buffer that readPacket uses later, so frame bytes
 * that arrive together with the reply are not lost. That buffer has no lock, which is why reading
 * belongs to one thread, while writers touch only atomics and the stream. The closed flag links
 * the two ends of a session's life: it is set once, by Close or by a failed opening, and from then
 * on writeFrame refuses new frames.
 */
#include "cisco/cstp_session.h"

#include "net/inet.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/format.h"
#include "net/cancel_watch.h"
#include "base/hostport.h"
#include "base/trim.h"
#include "base/user_errors.h"
#include "logging/log.h"

namespace tv::cisco {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kReadBuffer = 4096;
// A server that takes longer than this for its reply would hold the engine, which waits for the
// tunnel under its lock.
constexpr auto kReplyLimit = 20s;
constexpr std::size_t kMaxLine = 8192;
constexpr int kMaxHeaders = 200;
// A server that takes no bytes for this long is gone; the pumps then end the tunnel.
constexpr auto kWriteLimit = 15s;
// Close waits this long at most for the disconnect frame to go out and the server to take it.
constexpr auto kCloseLimit = 2s;

// Folds only A to Z, so the result does not depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An optional sign and decimal digits, within int's range.
bool parseInt(std::string_view text, int& out) {
  // from_chars takes a leading minus but no plus, so one plus is removed first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return false;
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Written only when the whole text was a number: "X-CSTP-MTU: abc" leaves the default 1400 in
  // place.
  out = v;
  return true;
}

}  // namespace

// The length goes in bytes 4 and 5, high byte first: 1400 is 0x0578, so they hold 0x05 and 0x78.
// Only 16 bits fit, so the caller must keep payloadLen within kMaxPayload.
std::string frameHeader(std::uint8_t type, std::size_t payloadLen) {
  return {'S',
          'T',
          'F',
          1,
          static_cast<char>((payloadLen >> 8) & 0xff),
          static_cast<char>(payloadLen & 0xff),
          static_cast<char>(type),
          0};
}

Result<std::pair<std::uint8_t, std::size_t>> parseFrameHeader(std::string_view h) {
  if (h.size() < kFrameHeaderBytes || h.substr(0, 3) != "STF") return Error("bad CSTP frame");
  // Made unsigned before the shift, because a plain char of 0x80 or more may be negative and would
  // spoil the length.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(h[i]); };
  return std::pair<std::uint8_t, std::size_t>{byte(6), (std::size_t{byte(4)} << 8) | byte(5)};
}

// A line without ": " counts as a name with an empty value. The list headers append on each
// occurrence, while for the single ones a later valid value replaces the earlier.
void applyCstpHeader(CstpParams& p, std::string_view line) {
  std::string_view name = line, value;
  if (const auto sep = line.find(": "); sep != std::string_view::npos) {
    name = line.substr(0, sep);
    value = line.substr(sep + 2);
  }
  const auto is = [&](std::string_view canonical) { return equalsNoCase(name, canonical); };
  if (is("X-CSTP-Address")) {
    p.IP = value;
  } else if (is("X-CSTP-Netmask")) {
    p.Netmask = value;
  } else if (is("X-CSTP-DNS")) {
    p.DNS.emplace_back(value);
  } else if (is("X-CSTP-Split-Include")) {
    p.Routes.emplace_back(value);
  } else if (is("X-CSTP-Split-Exclude")) {
    p.Excludes.emplace_back(value);
  } else if (is("X-CSTP-MTU")) {
    parseInt(value, p.MTU);
  } else if (is("X-CSTP-DPD")) {
    parseInt(value, p.DPD);
  } else if (is("X-CSTP-Keepalive")) {
    parseInt(value, p.Keep);
  }
}

cstpSession::cstpSession(std::unique_ptr<net::ByteStream> c, std::string host)
    : Host(std::move(host)), conn(std::move(c)) {}

cstpSession::~cstpSession() {
  if (conn) conn->close();
}

// Makes at least `need` unread bytes available in br.
Status cstpSession::fill(std::size_t need) {
  // Each round drops the consumed bytes, grows the buffer, reads, and shrinks it to what really
  // arrived. With 3 unread bytes and a need of 8 it grows to 4099; a read of 100 leaves 103. Views
  // into br do not survive this. A need of 0, as for an empty payload, returns without reading.
  while (br.size() - brPos < need) {
    br.erase(0, brPos);
    brPos = 0;
    const std::size_t have = br.size();
    br.resize(std::max(have + kReadBuffer, need));
    auto n = conn->read(br.data() + have, br.size() - have);
    br.resize(have + (n ? *n : 0));
    if (!n) return n.error();
  }
  return {};
}

Result<CstpFrame> cstpSession::readPacket() {
  if (auto st = fill(kFrameHeaderBytes); !st) return st.error();
  const auto head = parseFrameHeader(std::string_view(br).substr(brPos, kFrameHeaderBytes));
  if (!head) return head.error();
  // The header is consumed before the payload is there. If the second fill fails, the frame
  // boundary is gone, and another readPacket would take payload bytes for a header.
  brPos += kFrameHeaderBytes;
  CstpFrame f;
  f.type = head->first;
  const std::size_t len = head->second;
  if (auto st = fill(len); !st) return st.error();
  f.payload.assign(br, brPos, len);
  brPos += len;
  if (f.type == kFrameData) rx.fetch_add(static_cast<std::int64_t>(len));
  return f;
}

Status cstpSession::writeFrame(std::uint8_t type, std::string_view payload) {
  // Once Close has begun, its disconnect frame goes next: busy writers must not keep it waiting.
  if (closed) return Error("use of closed network connection");
  // The length field has 16 bits, so 65536 would go out as 0 and the receiver would take the
  // payload for further frames.
  if (payload.size() > kMaxPayload) return Error("CSTP frame too large");
  std::string frame = frameHeader(type, payload.size());
  frame.append(payload);
  return conn->write(frame, Clock::now() + kWriteLimit);
}

Status cstpSession::writePacket(std::string_view packet) {
  // Counted before the attempt, so a packet that writeFrame refuses or fails to send stays in the
  // total.
  tx.fetch_add(static_cast<std::int64_t>(packet.size()));
  return writeFrame(kFrameData, packet);
}

void cstpSession::setReadDeadline(Clock::time_point deadline) { conn->setReadDeadline(deadline); }

void cstpSession::Close() {
  // The exchange lets only the first caller through, even when several threads close at once. The
  // frame below is written straight to the stream because writeFrame already refuses by then.
  if (!conn || closed.exchange(true)) return;
  const char reason = static_cast<char>(kDisconnectUser);
  std::string frame = frameHeader(kFrameDisconnect, 1);
  frame.push_back(reason);
  // One deadline covers both the write and the graceful close, so the two together stay within
  // kCloseLimit.
  const auto until = Clock::now() + kCloseLimit;
  if (conn->write(frame, until)) {
    // The server ends the connection once it has read the frame; until then it may be stuck
    // sending us packets nobody reads any more, so keep taking them.
    conn->closeGracefully(until);
  } else {
    conn->close();
  }
}

std::pair<std::int64_t, std::int64_t> cstpSession::Counters() const {
  return {tx.load(), rx.load()};
}

Result<std::string> cstpSession::readLine() {
  // scanned counts from brPos, not from the start of br, so it stays right when fill moves the
  // unread bytes to the front. The view is rebuilt each round for the same reason.
  for (std::size_t scanned = 0;;) {
    const std::string_view avail = std::string_view(br).substr(brPos);
    // Only the bytes not yet scanned are searched.
    if (const auto it = std::find(avail.begin() + scanned, avail.end(), '\n'); it != avail.end()) {
      const auto end = static_cast<std::size_t>(it - avail.begin());
      if (end + 1 > kMaxLine) break;
      std::string line(avail.substr(0, end + 1));
      brPos += end + 1;
      return line;
    }
    scanned = avail.size();
    if (scanned >= kMaxLine) break;
    // Asks for just one byte more than was searched, so the loop goes on as soon as anything new
    // arrives.
    if (auto st = fill(scanned + 1); !st) return st.error();
  }
  return Error("CSTP reply: line too long");
}

Result<std::unique_ptr<net::ByteStream>> dialTLS(const std::string& address,
                                                 const std::optional<net::CancelToken>& cancel) {
  std::string host = address, port = "443";
  // When the text does not split, the whole of it is taken as the host and the port stays 443.
  if (auto hp = splitHostPort(address)) std::tie(host, port) = *hp;
  return net::dialTLSStream(host, port, 12s, cancel);
}

Result<std::shared_ptr<cstpSession>> openCSTP(const std::string& serverAddress,
                                              const std::string& hostName,
                                              const std::string& cookie,
                                              const std::optional<net::CancelToken>& cancel) {
  auto conn = dialTLS(serverAddress, cancel);
  if (!conn) return conn.error();
  return openCSTPOn(std::move(*conn), hostName, cookie, cancel);
}

Result<std::shared_ptr<cstpSession>> openCSTPOn(std::unique_ptr<net::ByteStream> conn,
                                                const std::string& hostName,
                                                const std::string& cookie,
                                                const std::optional<net::CancelToken>& cancel) {
  const std::string request =
      "CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\n"
      "Host: " + hostName + "\r\n"
      "User-Agent: AnyConnect Windows 4.10.05085\r\n"
      "Cookie: webvpn=" + cookie + "\r\n"
      "X-CSTP-Version: 1\r\n"
      "X-CSTP-Protocol: Copyright (c) 2004 Cisco Systems, Inc.\r\n"
      "X-CSTP-Hostname: tarvelin\r\n"
      "X-CSTP-Address-Type: IPv4\r\n"
      "X-CSTP-Base-MTU: 1400\r\n"
      "X-CSTP-MTU: 1400\r\n"
      "X-CSTP-Full-DTLS-Header: true\r\n"
      "\r\n";
  // Not yet a tunnel: failures below close the connection without a disconnect frame.
  auto s = std::make_shared<cstpSession>(std::move(conn), hostName);
  s->ServerIP = s->conn->peerAddress();
  // Setting closed here makes a later Close do nothing, so no disconnect frame is tried on a
  // connection that never became a tunnel.
  const auto fail = [&](Error e) -> Error {
    s->closed = true;
    s->conn->close();
    return e;
  };
  // A cancel closes the connection, which ends the write or read under way at once. Declared
  // after the session, so it is gone before the session can be.
  const net::CancelWatch watch(cancel, [conn = s->conn.get()] { conn->close(); });
  // Checked before the write, so the cookie is not sent once a cancel is known.
  if (watch.cancelled()) return fail(Error("CSTP: operation was canceled"));
  if (auto st = s->conn->write(request, Clock::now() + kReplyLimit); !st) return fail(st.error());
  // A single point in time for the status line and all headers together; a server that sends its
  // reply in small pieces gains no extra time.
  s->conn->setReadDeadline(Clock::now() + kReplyLimit);
  auto status = s->readLine();
  if (!status) return fail(status.error());
  if (status->find("200") == std::string::npos)
    return fail(userError(ErrorKind::CstpRefused, trimSpace(*status)));
  // The blank line is tested before the count, so 200 headers and their blank line pass, while a
  // 201st header fails.
  for (int count = 0;; ++count) {
    auto line = s->readLine();
    if (!line) return fail(line.error());
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    if (line->empty()) break;
    if (count >= kMaxHeaders) return fail(Error("CSTP reply: too many headers"));
    applyCstpHeader(*s, *line);
  }
  // The address is the one header the session cannot do without; the others keep their defaults or
  // stay empty.
  if (s->IP.empty()) return fail(userError(ErrorKind::NoAddressAssigned));
  // Lifts the reply's limit, which would otherwise make readPacket fail 20 s after the request.
  s->conn->setReadDeadline(Clock::time_point::max());
  logf("تونل Cisco برقرار شد: IP %s، DNS %v", s->IP, s->DNS);
  return s;
}

int maskPrefixLen(std::string_view mask) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(mask);
  unsigned char b[16];
  const unsigned char* v4 = nullptr;
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    v4 = b;
  } else if (inet_pton(AF_INET6, text.c_str(), b) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, mapped, 12) == 0) v4 = b + 12;
  }
  if (!v4) return 24;
  const std::uint32_t bits = (std::uint32_t{v4[0]} << 24) | (std::uint32_t{v4[1]} << 16) |
                             (std::uint32_t{v4[2]} << 8) | v4[3];
  int ones = 0;
  while (ones < 32 && (bits & (0x80000000u >> ones))) ++ones;
  // Zero is handled apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t expected = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
  return bits == expected ? ones : 0;
}

Result<int> parseShortDecimal(std::string_view text) {
  // The limit of two characters rules out overflow and lets parseCSTPNet tell a length from a
  // netmask. Values up to 99 pass, so the caller checks the range.
  if (text.empty() || text.size() > 2) return Error("nan");
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error("nan");
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace tv::cisco
