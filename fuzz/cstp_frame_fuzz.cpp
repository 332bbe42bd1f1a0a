// libFuzzer target for the reply to the tunnel's CONNECT request and the frames behind it: the
// input is what the server sends, handed over in pieces of varying size.
// The README says how to build and run it.
// Besides crashes and sanitizer findings it checks what must hold for every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cisco/cstp_session.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The server's bytes; the first byte of the input sets the size of the pieces reads get.
class InputStream : public tv::net::ByteStream {
 public:
  InputStream(std::string_view in, std::size_t piece) : in_(in), piece_(piece) {}
  tv::Result<std::size_t> read(char* buf, std::size_t len) override {
    if (closed_) return tv::Error("closed");
    if (in_.empty()) return tv::Error("EOF");
    const std::size_t n = std::min({len, piece_, in_.size()});
    in_.copy(buf, n);
    in_.remove_prefix(n);
    return n;
  }
  tv::Status write(std::string_view, tv::net::StreamClock::time_point) override {
    if (closed_) return tv::Error("closed");
    return {};
  }
  void setReadDeadline(tv::net::StreamClock::time_point) override {}
  void close() override { closed_ = true; }
  void closeGracefully(tv::net::StreamClock::time_point) override { closed_ = true; }
  std::string peerAddress() const override { return {}; }

 private:
  std::string_view in_;
  std::size_t piece_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64 * 97;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  auto s = tv::cisco::openCSTPOn(std::make_unique<InputStream>(in, piece), "h", "c");
  if (!s) return 0;
  check(!(*s)->IP.empty());
  std::int64_t received = 0;
  for (;;) {
    auto f = (*s)->readPacket();
    if (!f) break;
    check(f->payload.size() <= tv::cisco::kMaxPayload);
    if (f->type == tv::cisco::kFrameData) received += static_cast<std::int64_t>(f->payload.size());
  }
  check((*s)->Counters().second == received);
  (*s)->Close();
  return 0;
}
