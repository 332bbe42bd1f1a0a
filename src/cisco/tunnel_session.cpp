/*
 * Adapts a shared cstpSession to the TunnelSession interface: frame calls, counters and Close go
 * straight to the session, while the parameters are copied once at construction and served from
 * that copy.
 */
#include "cisco/tunnel_session.h"

#include "cisco/cstp_session.h"

namespace tv {
namespace {

class CstpTunnelSession : public TunnelSession {
 public:
  explicit CstpTunnelSession(std::shared_ptr<cisco::cstpSession> s) : s_(std::move(s)) {
    // Fills only the CstpParams part; Host and ServerIP lie outside it and are copied on their
    // own.
    static_cast<cisco::CstpParams&>(params_) = *s_;
    params_.Host = s_->Host;
    params_.ServerIP = s_->ServerIP;
  }
  const TunnelParams& params() const override { return params_; }
  Result<std::uint8_t> readPacket(std::string& payload, std::chrono::milliseconds limit) override {
    // The deadline is a point in time, so it is renewed before each read. On an error, payload
    // keeps its old content.
    s_->setReadDeadline(std::chrono::steady_clock::now() + limit);
    auto frame = s_->readPacket();
    if (!frame) return frame.error();
    payload = std::move(frame->payload);
    return frame->type;
  }
  Status writeFrame(std::uint8_t type, std::string_view payload) override {
    return s_->writeFrame(type, payload);
  }
  Status writePacket(std::string_view packet) override { return s_->writePacket(packet); }
  std::pair<std::int64_t, std::int64_t> Counters() const override { return s_->Counters(); }
  void Close() override { s_->Close(); }

 private:
  std::shared_ptr<cisco::cstpSession> s_;
  TunnelParams params_;
};

}  // namespace

std::shared_ptr<TunnelSession> tunnelSessionOf(std::shared_ptr<cisco::cstpSession> session) {
  return std::make_shared<CstpTunnelSession>(std::move(session));
}

}  // namespace tv
