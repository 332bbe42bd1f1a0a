// Start-up and local API figures of the product executable: time from exec to the listening
// socket, idle resident memory, and "/api/status" latency while 40 slow requests and 40 idle
// keep-alive connections are open. Runs in a private network namespace (needs root).
//
// With another build's executable as its argument (an older commit's, say), the first two are
// measured for both, turn about in the same run, and given as ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/built.h"
#include "support/child.h"
#include "support/netns.h"
#include "support/proc_util.h"
#include "support/test_util.h"

using namespace std::chrono;
using tv::test::Child;

namespace {

int connectLocal() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8765);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool roundTrip(int fd, const std::string& req) {
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
  std::string got;
  char buf[4096];
  while (true) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const auto cl = got.find("Content-Length: ");
    const std::size_t len = std::stoul(got.substr(cl + 16));
    if (got.size() >= end + 4 + len) return true;
  }
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (!tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  tv::test::TempDir home;
  const std::vector<std::string> env{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("c"),
                                     "XDG_STATE_HOME=" + home.file("s")};
  const std::string status = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n";
  const std::string other = argc > 1 ? argv[1] : "";

  // 1. exec to listening socket.
  const auto startToListen = [&](const std::string& bin) {
    const auto t0 = steady_clock::now();
    Child app(bin, {}, env);
    int fd;
    while ((fd = connectLocal()) < 0) std::this_thread::sleep_for(microseconds(200));
    const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    close(fd);
    app.signal(SIGTERM);
    app.wait(seconds(5));
    return ms;
  };
  // 2. idle resident memory, after the page's first poll.
  const auto idle = [&](Child& app) {
    app.waitForLine("Tarvelin", seconds(5));
    const int warm = connectLocal();
    roundTrip(warm, status);
    close(warm);
    std::this_thread::sleep_for(seconds(2));
    return tv::test::residentKiB(app.pid());
  };
  // The first start in a new home makes the work folder (a few hundred ms): not counted. The
  // two builds take turns at going first, so that neither always starts right after the other.
  startToListen(tv::test::productBin());
  if (!other.empty()) startToListen(other);
  std::vector<double> startMs, otherStartMs;
  for (int run = 0; run < 15; ++run) {
    if (!other.empty() && run % 2 == 1) otherStartMs.push_back(startToListen(other));
    startMs.push_back(startToListen(tv::test::productBin()));
    if (!other.empty() && run % 2 == 0) otherStartMs.push_back(startToListen(other));
  }
  long otherIdleRSS = 0;
  if (!other.empty()) {
    Child app(other, {}, env);
    otherIdleRSS = idle(app);
    app.signal(SIGTERM);
    app.wait(seconds(5));
  }

  // 3. status latency under load.
  Child app(tv::test::productBin(), {}, env);
  const long idleRSS = idle(app);

  std::vector<int> held;
  for (int i = 0; i < 40; ++i) {  // idle keep-alive connections, as the page leaves them
    const int fd = connectLocal();
    roundTrip(fd, status);
    held.push_back(fd);
  }
  for (int i = 0; i < 40; ++i) {  // slow requests: a body that is still arriving
    const int fd = connectLocal();
    const std::string head =
        "POST /api/pref HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nContent-Length: 4000\r\n\r\n{\"key\":";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    held.push_back(fd);
  }
  std::vector<double> lat;
  const int fd = connectLocal();
  for (int i = 0; i < 3000; ++i) {
    const auto t0 = steady_clock::now();
    if (!roundTrip(fd, status)) break;
    lat.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  close(fd);
  std::vector<double> fresh;  // a new connection per request, as a first poll does
  for (int i = 0; i < 300; ++i) {
    const auto t0 = steady_clock::now();
    const int c = connectLocal();
    roundTrip(c, status);
    close(c);
    fresh.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  const long loadedRSS = tv::test::residentKiB(app.pid());
  for (int h : held) close(h);

  std::printf("exec to listening socket: median %.1f ms, max %.1f ms (%zu runs)\n", pct(startMs, 0.5),
              pct(startMs, 1.0), startMs.size());
  std::printf("idle resident memory: %.1f MiB (%.1f MiB with 81 connections open)\n", idleRSS / 1024.0,
              loadedRSS / 1024.0);
  if (!other.empty()) {
    std::printf("%s: exec to listening socket: median %.1f ms, max %.1f ms; idle resident %.1f MiB\n",
                other.c_str(), pct(otherStartMs, 0.5), pct(otherStartMs, 1.0), otherIdleRSS / 1024.0);
    std::printf("this build against it: start %.2fx, idle memory %.2fx\n",
                pct(startMs, 0.5) / pct(otherStartMs, 0.5),
                static_cast<double>(idleRSS) / static_cast<double>(otherIdleRSS));
  }
  std::printf("/api/status under load, kept-alive: p50 %.3f ms, p99 %.3f ms (%zu requests)\n",
              pct(lat, 0.5), pct(lat, 0.99), lat.size());
  std::printf("/api/status under load, new connection each: p50 %.3f ms, p99 %.3f ms (%zu requests)\n",
              pct(fresh, 0.5), pct(fresh, 0.99), fresh.size());
  app.signal(SIGTERM);
  app.wait(seconds(5));
  return 0;
}
