#include "support/slow_clients.h"

#include <algorithm>
#include <thread>

#include "support/test_util.h"

namespace tv::test {

std::vector<SlowResult> sendSlowly(int port, const std::vector<SlowClient>& clients,
                                   std::chrono::milliseconds tick,
                                   std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  std::vector<SlowResult> results(clients.size());
  std::vector<net::Socket> conns;
  std::vector<std::size_t> sent;
  std::vector<Clock::time_point> began;
  for (const SlowClient& c : clients) {
    began.push_back(Clock::now());
    net::Socket s = connectLoopback(port);
    if (s.valid()) net::sendAll(s, std::string_view(c.text).substr(0, c.atOnce));
    conns.push_back(std::move(s));
    sent.push_back(c.atOnce);
  }
  const auto t0 = Clock::now();
  auto nextByte = t0 + tick;
  for (;;) {
    // Answers are looked for often, so that the time of each close is known closely.
    const bool byteDue = Clock::now() >= nextByte;
    if (byteDue) nextByte += tick;
    bool open = false;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      SlowResult& r = results[i];
      if (!conns[i].valid() || r.closed) continue;
      char buf[1024];
      for (;;) {
        const long n = net::recvSome(conns[i], buf, sizeof buf, 0);
        if (n > 0) {
          r.reply.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n != net::kRecvTimeout) {
          r.closed = true;
          r.closedAfter =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began[i]);
        }
        break;
      }
      if (r.closed) continue;
      open = true;
      if (byteDue && r.reply.empty() && sent[i] < clients[i].text.size()) {
        net::sendAll(conns[i], std::string_view(clients[i].text).substr(sent[i]++, 1));
      }
    }
    if (!open || Clock::now() - t0 >= limit) break;
    std::this_thread::sleep_for(std::min(tick, std::chrono::milliseconds(20)));
  }
  return results;
}

}  // namespace tv::test
