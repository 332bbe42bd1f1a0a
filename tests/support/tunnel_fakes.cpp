/*
 * In-memory doubles that let a test script what the tunnel meets and then inspect what it did.
 * Packets and frames queued by the test wake a blocked reader through a condition variable, while
 * traffic in the other direction is stored for later inspection. Network calls become lines of
 * text in a log shared with the adapter, which shows their order across objects. The adapter and
 * the session each guard their queues with their own mutex, so the test and the tunnel may run on
 * different threads.
 */
#include "support/tunnel_fakes.h"

#include "cisco/cstp_session.h"

namespace tv::test {

Status FakeAdapter::startSession() {
  log_.add("start session");
  // The attempt is logged even when it is set to fail.
  if (!sessionError_.empty()) return Error(sessionError_);
  return {};
}

// Blocks without a time limit until a packet is queued or wake() is called. buf must have room for
// the whole packet, since the copy does not check its size.
Result<std::size_t> FakeAdapter::receive(std::span<char> buf) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return woken_ || !out_.empty(); });
  // Waking wins over packets still queued, and woken_ is never reset, so every later receive fails
  // at once.
  if (woken_) return Error("adapter closed");
  auto p = std::move(out_.front());
  out_.pop_front();
  std::copy(p.begin(), p.end(), buf.begin());
  return p.size();
}

Status FakeAdapter::send(std::string_view packet) {
  std::lock_guard lock(mu_);
  in_.emplace_back(packet);
  return {};
}

void FakeAdapter::wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

// This only leaves a line in the log; a blocked receive is ended by wake().
void FakeAdapter::close() { log_.add("close adapter"); }

void FakeAdapter::outgoing(std::string packet) {
  std::lock_guard lock(mu_);
  out_.push_back(std::move(packet));
  cv_.notify_all();
}

std::vector<std::string> FakeAdapter::received() const {
  std::lock_guard lock(mu_);
  return in_;
}

// Each call passes through here first. The line is logged before a failure is looked up, so failed
// calls show in the log too, and onCall runs in between, so it can still change failures for the
// very call it sees.
Status FakeNet::record(const std::string& line) {
  calls.add(line);
  if (onCall) onCall(line);
  for (const auto& [key, error] : failures) {
    // Matches at the start of the line only: the key "add route 7" fails "add route 7 ..." but
    // also "add route 70 ...", and an empty key fails every call.
    if (line.rfind(key, 0) == 0) return Error(error);
  }
  return {};
}

Result<std::unique_ptr<Adapter>> FakeNet::CreateAdapter(const std::string& name) {
  if (Status st = record("create " + name); !st) return st.error();
  auto a = std::make_unique<FakeAdapter>(calls, adapterSessionError);
  // The caller owns the adapter; this pointer is borrowed and must not be used after the caller
  // destroys it. A failed creation leaves the previous pointer in place.
  adapter = a.get();
  return std::unique_ptr<Adapter>(std::move(a));
}

Result<std::vector<MibIPforwardRow2>> FakeNet::GetIPForwardTable2(AddressFamily family) {
  if (Status st = record("table " + std::to_string(family)); !st) return st.error();
  std::vector<MibIPforwardRow2> rows;
  for (const auto& r : table) {
    // The test fills one table for both families; each query gets only the rows of its own.
    if (r.DestinationPrefix.RawPrefix.Family == family) rows.push_back(r);
  }
  return rows;
}

Status FakeNet::SetIPAddressesForFamily(LUID luid, AddressFamily family,
                                        const std::vector<IPPrefix>& prefixes) {
  std::string line = "addresses " + std::to_string(luid.Value) + " " + std::to_string(family);
  for (const auto& p : prefixes) line += " " + p.toString();
  return record(line);
}

Status FakeNet::AddRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop,
                         std::uint32_t metric) {
  return record("add route " + std::to_string(luid.Value) + " " + destination.toString() + " via " +
                nextHop.toString() + " metric " + std::to_string(metric));
}

Status FakeNet::DeleteRoute(LUID luid, const IPPrefix& destination, const IPAddr& nextHop) {
  return record("delete route " + std::to_string(luid.Value) + " " + destination.toString() +
                " via " + nextHop.toString());
}

Status FakeNet::SetDNS(LUID luid, AddressFamily family, const std::vector<IPAddr>& servers,
                       const std::vector<std::string>& domains) {
  std::string line = "dns " + std::to_string(luid.Value) + " " + std::to_string(family);
  for (const auto& s : servers) line += " " + s.toString();
  // Only the number of domains is recorded, not their names.
  line += " domains " + std::to_string(domains.size());
  return record(line);
}

void FakeNet::addDefault(std::uint64_t luid, const char* gateway, std::uint32_t metric) {
  MibIPforwardRow2 row;
  row.InterfaceLUID = luid;
  (void)row.DestinationPrefix.SetPrefix(IPPrefix(IPAddr::parse("0.0.0.0"), 0));
  (void)row.NextHop.SetAddrPort(IPAddr::parse(gateway), 0);
  row.Metric = metric;
  table.push_back(row);
}

Result<std::uint8_t> FakeSession::readPacket(std::string& payload,
                                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The full limit is recorded, before the wait, so a test can check what was asked for although
  // the wait is shorter: a limit of 30 s waits 3 s at most.
  limits_.push_back(limit);
  // The tests' limits are seconds long; a tenth of it keeps them short where they expire.
  if (!cv_.wait_for(lock, limit / 10, [&] { return closes_ > 0 || !frames_.empty(); }))
    return Error("read limit");
  // Closing wins over frames still queued, which are then never delivered.
  if (closes_ > 0) return Error("closed");
  auto [type, p] = std::move(frames_.front());
  frames_.pop_front();
  // Only the payload of data frames counts as received; other frame types leave the counter alone.
  if (type == cisco::kFrameData) rx_ += std::int64_t(p.size());
  payload = std::move(p);
  return type;
}

Status FakeSession::writeFrame(std::uint8_t type, std::string_view payload) {
  std::lock_guard lock(mu_);
  if (closes_ > 0) return Error("closed");
  if (!writeError.empty()) return Error(writeError);
  written_.push_back(std::to_string(type) + ":" + std::to_string(payload.size()));
  return {};
}

Status FakeSession::writePacket(std::string_view packet) {
  {
    // The lock ends with this block because writeFrame takes the same mutex, which is not
    // recursive. The bytes are counted before the write, so a failed write counts as well.
    std::lock_guard lock(mu_);
    tx_ += std::int64_t(packet.size());
  }
  return writeFrame(cisco::kFrameData, packet);
}

std::pair<std::int64_t, std::int64_t> FakeSession::Counters() const {
  std::lock_guard lock(mu_);
  return {tx_, rx_};
}

void FakeSession::Close() {
  log_.add("close session");
  std::lock_guard lock(mu_);
  // Counts every call instead of setting a flag, so a test can tell a repeated close from a single
  // one.
  ++closes_;
  cv_.notify_all();
}

void FakeSession::push(std::uint8_t type, std::string payload) {
  std::lock_guard lock(mu_);
  frames_.emplace_back(type, std::move(payload));
  cv_.notify_all();
}

std::vector<std::string> FakeSession::written() const {
  std::lock_guard lock(mu_);
  return written_;
}

std::vector<std::chrono::milliseconds> FakeSession::limits() const {
  std::lock_guard lock(mu_);
  return limits_;
}

int FakeSession::closes() const {
  std::lock_guard lock(mu_);
  return closes_;
}

}  // namespace tv::test
