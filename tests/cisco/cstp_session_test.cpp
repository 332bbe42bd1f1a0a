// The CONNECT reply, the frame reader and writer and Close, over a scripted stream.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "cisco/cstp_session.h"

namespace tv::cisco {
namespace {

// Hands out the scripted chunks one per read (so a frame may arrive a byte at a time), then
// fails with "EOF". Keeps every write.
class ScriptedStream : public net::ByteStream {
 public:
  // Shared by the stream and the test. The session owns the stream, so the log is held through a
  // shared_ptr and can still be read after a failed open has destroyed the stream. mu guards the
  // fields while other threads may be reading, writing or closing.
  struct Log {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> writes;
    bool closed = false;
    bool silentAtEnd = false;  // after the last chunk a read waits until the stream is closed
  };
  ScriptedStream(std::deque<std::string> chunks, std::shared_ptr<Log> log)
      : chunks_(std::move(chunks)), log_(std::move(log)) {}

  // Serves at most one chunk per call: "abcdef" read with len 4 gives "abcd", and the next call
  // gives "ef". Empty chunks are dropped first, so a scripted empty string never shows up as a
  // read of zero bytes.
  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::unique_lock lock(log_->mu);
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    // The wait releases mu while it sleeps. Without that, close() could not take the lock to set
    // closed and the read would hang for good.
    if (chunks_.empty() && log_->silentAtEnd) log_->cv.wait(lock, [&] { return log_->closed; });
    // Tested after the wait and ahead of the chunks, so a close wins over script text that is
    // still unread, and a woken read reports the close and not "EOF".
    if (log_->closed) return Error("use of closed network connection");
    if (chunks_.empty()) return Error("EOF");
    std::string& c = chunks_.front();
    const std::size_t n = std::min(len, c.size());
    c.copy(buf, n);
    c.erase(0, n);
    return n;
  }
  // Each call becomes one entry in writes, so the tests can check how bytes are grouped into
  // writes as well as what they are. The deadline is ignored.
  Status write(std::string_view data, net::StreamClock::time_point) override {
    std::lock_guard lock(log_->mu);
    if (log_->closed) return Error("use of closed network connection");
    log_->writes.emplace_back(data);
    return {};
  }
  // Deadlines have no effect here: with silentAtEnd set, a read that has run out of chunks ends
  // only through close().
  void setReadDeadline(net::StreamClock::time_point) override {}
  // May be called repeatedly. The flag is set under mu so that a reader about to wait cannot miss
  // the wake-up.
  void close() override {
    std::lock_guard lock(log_->mu);
    log_->closed = true;
    log_->cv.notify_all();
  }
  void closeGracefully(net::StreamClock::time_point) override { close(); }
  std::string peerAddress() const override { return "192.0.2.7"; }

 private:
  std::deque<std::string> chunks_;
  std::shared_ptr<Log> log_;
};

// Builds a whole frame as the server would send it. The fourth header byte can be replaced, to
// show that the reader does not insist on the 1 that the writer puts there.
std::string frame(std::uint8_t type, const std::string& payload, char fourth = 1) {
  std::string f = frameHeader(type, payload.size());
  f[3] = fourth;
  return f + payload;
}

// Splits text into chunks of n bytes.
std::deque<std::string> pieces(const std::string& text, std::size_t n) {
  // n must be above zero, since the loop advances by it. Eight characters with n = 5 give chunks
  // of 5 and 3; an empty text gives no chunks, so the first read already fails with "EOF".
  std::deque<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += n) out.push_back(text.substr(i, n));
  return out;
}

// Two DNS lines, one in lower case, check that names match in either case and that values add up
// in order. The session timeout line has no matching field and must not upset the rest.
const std::string kOkReply =
    "HTTP/1.1 200 CONNECTED\r\n"
    "X-CSTP-Version: 1\r\n"
    "X-CSTP-Address: 198.19.100.2\r\n"
    "X-CSTP-Netmask: 255.255.255.0\r\n"
    "X-CSTP-DNS: 198.19.100.53\r\n"
    "x-cstp-dns: 198.19.100.54\r\n"
    "X-CSTP-Split-Include: 198.19.0.0/255.255.0.0\r\n"
    "X-CSTP-Split-Exclude: 198.18.50.0/255.255.255.0\r\n"
    "X-CSTP-Split-Exclude: fd00::/8\r\n"
    "X-CSTP-MTU: 1372\r\n"
    "X-CSTP-DPD: 90\r\n"
    "X-CSTP-Keepalive: 32400\r\n"
    "X-CSTP-Session-Timeout: none\r\n"
    "\r\n";

// session starts as an error, so an Opened that was never filled in cannot pass for a successful
// open.
struct Opened {
  std::shared_ptr<ScriptedStream::Log> log = std::make_shared<ScriptedStream::Log>();
  Result<std::shared_ptr<cstpSession>> session = Error("not opened");
};

// The stream moves into the session, while the caller keeps the log to inspect the traffic or
// break the connection.
Opened open(std::deque<std::string> chunks) {
  Opened o;
  o.session = openCSTPOn(std::make_unique<ScriptedStream>(std::move(chunks), o.log),
                         "vpn.example", "COOKIE");
  return o;
}

// A server that takes the request and never answers: a cancel closes the connection and the
// open fails at once, instead of after the reply's time limit.
TEST(CstpOpen, CancelEndsAWaitForTheReply) {
  auto log = std::make_shared<ScriptedStream::Log>();
  // Without this the read after the status line would fail with "EOF" at once, and the test would
  // pass without the cancel having done anything.
  log->silentAtEnd = true;
  const net::CancelToken token;
  // The token is captured by copy, and cancelling the copy has to reach the one passed to
  // openCSTPOn. The 200 ms pause gives the open time to send its request and settle into waiting
  // for the rest of the reply.
  auto canceller = std::async(std::launch::async, [token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    token.cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto s = openCSTPOn(std::make_unique<ScriptedStream>(std::deque<std::string>{"HTTP/1.1 200 OK\r\n"}, log),
                      "vpn.example", "COOKIE", token);
  canceller.get();
  EXPECT_FALSE(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  std::lock_guard lock(log->mu);
  EXPECT_TRUE(log->closed);
  EXPECT_EQ(log->writes.size(), 1u);  // the request went out
}

TEST(CstpOpen, RequestAndParameters) {
  // The reply a byte at a time, with the first frames right behind the headers.
  Opened o = open(pieces(kOkReply + frame(kFrameData, "abc") + frame(kFrameDpdResponse, ""), 1));
  ASSERT_TRUE(o.session) << o.session.error().message();
  const cstpSession& s = **o.session;
  // Comparing with a one-element vector also checks that the request leaves in a single write and
  // that nothing follows it during the open.
  EXPECT_EQ(o.log->writes, std::vector<std::string>{
                               "CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\n"
                               "Host: vpn.example\r\n"
                               "User-Agent: AnyConnect Windows 4.10.05085\r\n"
                               "Cookie: webvpn=COOKIE\r\n"
                               "X-CSTP-Version: 1\r\n"
                               "X-CSTP-Protocol: Copyright (c) 2004 Cisco Systems, Inc.\r\n"
                               "X-CSTP-Hostname: tarvelin\r\n"
                               "X-CSTP-Address-Type: IPv4\r\n"
                               "X-CSTP-Base-MTU: 1400\r\n"
                               "X-CSTP-MTU: 1400\r\n"
                               "X-CSTP-Full-DTLS-Header: true\r\n"
                               "\r\n"});
  EXPECT_EQ(s.Host, "vpn.example");
  EXPECT_EQ(s.ServerIP, "192.0.2.7");  // where the connection went, for the tunnel's host route
  EXPECT_EQ(s.IP, "198.19.100.2");
  EXPECT_EQ(s.Netmask, "255.255.255.0");
  EXPECT_EQ(s.DNS, (std::vector<std::string>{"198.19.100.53", "198.19.100.54"}));
  EXPECT_EQ(s.Routes, std::vector<std::string>{"198.19.0.0/255.255.0.0"});
  EXPECT_EQ(s.Excludes, (std::vector<std::string>{"198.18.50.0/255.255.255.0", "fd00::/8"}));
  EXPECT_EQ(s.MTU, 1372);
  EXPECT_EQ(s.DPD, 90);
  EXPECT_EQ(s.Keep, 32400);
  // The bytes that came with the headers are not lost.
  auto f = (*o.session)->readPacket();
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->type, kFrameData);
  EXPECT_EQ(f->payload, "abc");
  f = (*o.session)->readPacket();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, kFrameDpdResponse);
  // The script is used up after two frames, so this read meets the end of the stream.
  EXPECT_FALSE((*o.session)->readPacket());
}

TEST(CstpOpen, HeaderLines) {
  struct Case {
    std::string line;
    CstpParams want;
  };
  // Applies one change to a default CstpParams, so each row states only the field its line should
  // alter. A plain {} means that the line must leave every compared field at its default.
  const auto with = [](auto change) {
    CstpParams p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"X-CSTP-Address: 1.2.3.4", with([](CstpParams& p) { p.IP = "1.2.3.4"; })},
      {"x-cstp-address:  5.6.7.8 ", with([](CstpParams& p) { p.IP = " 5.6.7.8 "; })},
      {"X-CSTP-Address:1.2.3.4", {}},  // no space after the colon: all of it is the name
      {"X-CSTP-Netmask: 255.255.0.0", with([](CstpParams& p) { p.Netmask = "255.255.0.0"; })},
      {"X-Cstp-Dpd: often", {}},
      {"X-CSTP-DPD: -5", with([](CstpParams& p) { p.DPD = -5; })},
      {"X-CSTP-DPD: +7", with([](CstpParams& p) { p.DPD = 7; })},
      {"X-CSTP-DPD: 99999999999", {}},
      {"X-CSTP-MTU: 1300x", {}},
      {"X-CSTP-Keepalive: 0", with([](CstpParams& p) { p.Keep = 0; })},
      {"X-CSTP-Split-Include: 10.0.0.0/8", with([](CstpParams& p) { p.Routes = {"10.0.0.0/8"}; })},
      {"X-CSTP-Banner: hello", {}},
      {"garbage", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CstpParams p;
    applyCstpHeader(p, c.line);
    EXPECT_EQ(p.IP, c.want.IP);
    EXPECT_EQ(p.Netmask, c.want.Netmask);
    EXPECT_EQ(p.DNS, c.want.DNS);
    EXPECT_EQ(p.Routes, c.want.Routes);
    EXPECT_EQ(p.Excludes, c.want.Excludes);
    EXPECT_EQ(p.MTU, c.want.MTU);
    EXPECT_EQ(p.DPD, c.want.DPD);
    EXPECT_EQ(p.Keep, c.want.Keep);
  }
  // A later single-valued header replaces the earlier one.
  CstpParams p;
  // Unlike the DNS and split lists, which collect one entry per header.
  applyCstpHeader(p, "X-CSTP-Address: 1.1.1.1");
  applyCstpHeader(p, "X-CSTP-Address: 2.2.2.2");
  EXPECT_EQ(p.IP, "2.2.2.2");
}

TEST(CstpOpen, Refusals) {
  // The address header is present but empty, which has to count as no address assigned.
  const std::string noAddress = "HTTP/1.1 200 OK\r\nX-CSTP-Netmask: 255.0.0.0\r\nX-CSTP-Address: \r\n\r\n";
  std::string manyHeaders = "HTTP/1.1 200 CONNECTED\r\n";
  // Enough lines to pass the header limit before the address line is reached, so the failure comes
  // from the count and not from a missing address.
  for (int i = 0; i < 300; ++i) manyHeaders += "X-Filler: " + std::to_string(i) + "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 401 Cookie is not acceptable\r\n\r\n", "CSTP رد شد: HTTP/1.1 401 Cookie is not acceptable"},
      {"  HTTP/1.1 503 Service Unavailable \r\n", "CSTP رد شد: HTTP/1.1 503 Service Unavailable"},
      {noAddress, "سرور آدرس IP اختصاص نداد"},
      {"HTTP/1.1 200 CONNECTED\r\nX-CSTP-Address: 1.2.3.4\r\n", "EOF"},
      {"", "EOF"},
      {"HTTP/1.1 200 " + std::string(10000, 'x') + "\r\n\r\n", "CSTP reply: line too long"},
      {manyHeaders + "X-CSTP-Address: 1.2.3.4\r\n\r\n", "CSTP reply: too many headers"},
  };
  // The 503 reply has no blank line after it, so its refusal must be decided from the status line
  // alone; waiting for the headers to finish would give "EOF" instead. A 200 reply cut off before
  // the blank line does fail that way, even though it already holds an address.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    Opened o = open(pieces(text, 7));
    ASSERT_FALSE(o.session);
    EXPECT_EQ(o.session.error().message(), message);
    std::lock_guard lock(o.log->mu);
    EXPECT_TRUE(o.log->closed);
    EXPECT_EQ(o.log->writes.size(), 1u);  // the request; no frame before the tunnel is up
  }
}

TEST(CstpFrames, Reader) {
  const std::string big(3000, 'z');
  // The closing "STG" plus five zero bytes is as long as a full header, so the reader fails on the
  // wrong third letter and not on a short read.
  const std::string stream = frame(kFrameData, "") + frame(kFrameData, "pkt", 7) +
                             frame(kFrameKeepalive, "") + frame(kFrameData, big) +
                             frame(kFrameDisconnect, "\xb0") + "STG" + std::string(5, '\0');
  // One byte splits every header, five makes chunks straddle frame borders, and 4096 delivers the
  // reply and all the frames in one chunk, so leftovers must be carried from one read to the next.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    SCOPED_TRACE(chunk);
    Opened o = open(pieces(kOkReply + stream, chunk));
    ASSERT_TRUE(o.session);
    cstpSession& s = **o.session;
    const std::pair<std::uint8_t, std::string> want[] = {
        {kFrameData, ""}, {kFrameData, "pkt"}, {kFrameKeepalive, ""}, {kFrameData, big},
        {kFrameDisconnect, "\xb0"}};
    for (const auto& [type, payload] : want) {
      auto f = s.readPacket();
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(f->type, type);
      EXPECT_EQ(f->payload, payload);
    }
    auto bad = s.readPacket();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "bad CSTP frame");
    // Only data frames count, by their payload.
    EXPECT_EQ(s.Counters(), (std::pair<std::int64_t, std::int64_t>{0, 3 + 3000}));
  }
}

TEST(CstpFrames, ShortStreamEndsTheRead) {
  // The first tail stops inside the header; the second has the 8 header bytes and 2 of the 6
  // payload bytes. The received count stays 0 because a partial payload is not counted.
  for (const std::string& tail : {std::string("ST"), frame(kFrameData, "abcdef").substr(0, 10)}) {
    Opened o = open({kOkReply, tail});
    ASSERT_TRUE(o.session);
    auto f = (*o.session)->readPacket();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "EOF");
    EXPECT_EQ((*o.session)->Counters().second, 0);
  }
}

TEST(CstpFrames, WriterAndClose) {
  Opened o = open({kOkReply});
  ASSERT_TRUE(o.session);
  cstpSession& s = **o.session;
  ASSERT_TRUE(s.writePacket("\x45packet"));
  ASSERT_TRUE(s.writeFrame(kFrameDpdRequest, ""));
  // The length field has 16 bits, and kMaxPayload fills it as ff ff. One byte more is refused
  // before anything reaches the stream, as the total of five writes below confirms.
  EXPECT_FALSE(s.writeFrame(kFrameData, std::string(kMaxPayload + 1, 'x')));
  ASSERT_TRUE(s.writeFrame(kFrameData, std::string(kMaxPayload, 'x')));
  // Only writePacket adds to the sent count: 7 is the letter E (0x45) plus "packet". The large
  // data frame sent through writeFrame is left out.
  EXPECT_EQ(s.Counters(), (std::pair<std::int64_t, std::int64_t>{7, 0}));
  s.Close();
  s.Close();
  // Taken only after the closes, because they write and close through the stream, which locks the
  // same mutex.
  std::lock_guard lock(o.log->mu);
  ASSERT_EQ(o.log->writes.size(), 5u);
  // The header is "STF", 1, the payload length with its high byte first (00 07), the type and a
  // zero. The explicit size 8 is needed because the literal contains zero bytes.
  EXPECT_EQ(o.log->writes[1], std::string("STF\x01\x00\x07\x00\x00", 8) + "\x45packet");
  EXPECT_EQ(o.log->writes[2], std::string("STF\x01\x00\x00\x03\x00", 8));
  EXPECT_EQ(o.log->writes[3].substr(0, 8), std::string("STF\x01\xff\xff\x00\x00", 8));
  // The user disconnected: type 5 with the reason 0xb0, once.
  EXPECT_EQ(o.log->writes[4], std::string("STF\x01\x00\x01\x05\x00\xb0", 9));
  EXPECT_TRUE(o.log->closed);
}

TEST(CstpFrames, CloseOnABrokenConnection) {
  Opened o = open({kOkReply});
  ASSERT_TRUE(o.session);
  // From here the stream refuses writes, so Close cannot deliver its disconnect frame and has to
  // cope with that failure.
  o.log->closed = true;  // the connection failed under the session
  (*o.session)->Close();
  EXPECT_FALSE((*o.session)->writePacket("x"));
}

TEST(CstpNumbers, MaskPrefixLenAndParseShortDecimal) {
  const std::pair<std::string, int> masks[] = {
      {"255.255.255.0", 24}, {"255.255.255.255", 32}, {"0.0.0.0", 0},
      {"255.0.255.0", 0},    {"", 24},                {"255.255.128.0", 17},
      {"banana", 24},        {"ffff::", 24},          {"::ffff:255.255.0.0", 16},
      {"255.255.255", 24},
  };
  for (const auto& [mask, len] : masks) EXPECT_EQ(maskPrefixLen(mask), len) << mask;
  const std::pair<std::string, int> ints[] = {{"0", 0}, {"7", 7}, {"32", 32}, {"99", 99}};
  for (const auto& [text, v] : ints) {
    auto r = parseShortDecimal(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, v);
  }
  // Signs are refused here, although the numeric CSTP headers accept them. "128" fails for having
  // three digits, which leaves such text to be read as a mask.
  for (const char* bad : {"", "128", "-1", "+1", "1x", " 1"}) {
    auto r = parseShortDecimal(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "nan");
  }
}

}  // namespace
}  // namespace tv::cisco
