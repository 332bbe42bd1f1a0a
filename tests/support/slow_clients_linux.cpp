/*
 * Drives the slow clients with plain socket descriptors, all from one thread. Each round reads
 * every open connection until it would block, records closes, and sends one more byte to clients
 * that are due and still unanswered. Rounds end when no connection is open or the limit has
 * passed.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/slow_clients.h"
#include "support/test_util.h"

namespace tv::test {

std::vector<SlowResult> sendSlowly(int port, const std::vector<SlowClient>& clients,
                                   std::chrono::milliseconds tick,
                                   std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  std::vector<SlowResult> results(clients.size());
  std::vector<int> fds;
  std::vector<std::size_t> sent;
  for (const SlowClient& c : clients) {
    const int fd = connectLoopback(port);
    // atOnce must not exceed the text's length, as send reads that many bytes from it.
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    if (fd >= 0) send(fd, c.text.data(), c.atOnce, MSG_NOSIGNAL);
    fds.push_back(fd);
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
      if (fds[i] < 0 || r.closed) continue;
      char buf[1024];
      for (;;) {
        const ssize_t n = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          r.reply.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        // Zero is an orderly close. errno is looked at only for a negative result, where a reset
        // also counts as closed.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          r.closed = true;
          r.closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        }
        break;
      }
      if (r.closed) continue;
      open = true;
      if (byteDue && r.reply.empty() && sent[i] < clients[i].text.size()) {
        send(fds[i], clients[i].text.data() + sent[i]++, 1, MSG_NOSIGNAL);
      }
    }
    if (!open || Clock::now() - t0 >= limit) break;
    std::this_thread::sleep_for(std::min(tick, std::chrono::milliseconds(20)));
  }
  // Clients still open at the limit are closed here, with closed left false in their results.
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return results;
}

}  // namespace tv::test
