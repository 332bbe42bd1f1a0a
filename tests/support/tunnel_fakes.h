#pragma once
// Recording doubles of what the tunnel uses: the system's IP configuration, the adapter and the
// CSTP session. Every call is recorded as one line of text, in order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cisco/net_system.h"
#include "cisco/tunnel_session.h"

namespace tv::test {

class CallLog {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class FakeAdapter : public Adapter {
 public:
  FakeAdapter(CallLog& log, std::string sessionError) : log_(log), sessionError_(std::move(sessionError)) {}
  LUID luid() const override { return LUID{7}; }
  Status startSession() override;
  Result<std::size_t> receive(std::span<char> buf) override;
  Status send(std::string_view packet) override;
  void wake() override;
  void close() override;

  // A packet the system sends into the adapter.
  void outgoing(std::string packet);
  std::vector<std::string> received() const;  // handed to the system

 private:
  CallLog& log_;
  std::string sessionError_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> out_;
  std::vector<std::string> in_;
  bool woken_ = false;
};

class FakeNet : public NetSystem {
 public:
  CallLog calls;
  std::vector<MibIPforwardRow2> table;
  // Calls whose line starts with a key fail with the value as their error text.
  std::map<std::string, std::string> failures;
  std::string adapterSessionError;
  FakeAdapter* adapter = nullptr;  // the last one made
  std::string journal;             // the route journal's path; none kept when empty
  std::function<void(const std::string& call)> onCall;  // sees each call as it is made

  Result<std::unique_ptr<Adapter>> CreateAdapter(const std::string& name) override;
  Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) override;
  Status SetIPAddressesForFamily(LUID luid, AddressFamily family,
                                 const std::vector<IPPrefix>& prefixes) override;
  Status AddRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop,
                  std::uint32_t metric) override;
  Status DeleteRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop) override;
  Status SetDNS(LUID luid, AddressFamily family, const std::vector<IPAddr>& servers,
                const std::vector<std::string>& domains) override;
  std::string routeJournal() override { return journal; }

  // A default route row of the table.
  void addDefault(std::uint64_t luid, const char* gateway, std::uint32_t metric);

 private:
  Status record(const std::string& line);
};

// Frames arrive through push(); a read waits for one within its limit and fails with "read limit"
// after it, or with "closed" once Close was called.
class FakeSession : public TunnelSession {
 public:
  explicit FakeSession(CallLog& log, TunnelParams p) : log_(log), params_(std::move(p)) {}
  const TunnelParams& params() const override { return params_; }
  Result<std::uint8_t> readPacket(std::string& payload, std::chrono::milliseconds limit) override;
  Status writeFrame(std::uint8_t type, std::string_view payload) override;
  Status writePacket(std::string_view packet) override;
  std::pair<std::int64_t, std::int64_t> Counters() const override;
  void Close() override;

  void push(std::uint8_t type, std::string payload = {});
  // Frames written, as "type:length".
  std::vector<std::string> written() const;
  std::vector<std::chrono::milliseconds> limits() const;
  int closes() const;
  std::string writeError;  // set to make writes fail (under no lock: set it before the tunnel starts)

 private:
  CallLog& log_;
  TunnelParams params_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint8_t, std::string>> frames_;
  std::vector<std::string> written_;
  std::vector<std::chrono::milliseconds> limits_;
  std::int64_t tx_ = 0, rx_ = 0;
  int closes_ = 0;
};

}  // namespace tv::test
