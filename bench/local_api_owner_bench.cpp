// What asking the kernel for the client's user costs the local API: the owner lookup alone, a
// whole connection (connect, one request, answer, close) and a request on a kept-alive
// connection, each against the same server without the check in the same run. Runs in a private
// network namespace (needs root).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/routes.h"
#include "net/peer_owner.h"
#include "support/local_server.h"
#include "support/netns.h"
#include "support/test_util.h"

using namespace std::chrono;
using tv::test::LocalServer;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double microsSince(steady_clock::time_point t) {
  return duration<double, std::micro>(steady_clock::now() - t).count();
}

std::string request(int port, bool close) {
  return "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

// One request on a kept-alive connection; false when the answer did not come whole.
bool roundTrip(const tv::net::Socket& s, const std::string& req) {
  if (!tv::net::sendAll(s, req, 5000)) return false;
  std::string got;
  char buf[4096];
  for (;;) {
    const long n = tv::net::recvSome(s, buf, sizeof buf, 5000);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const auto cl = got.find("Content-Length: ");
    if (got.size() >= end + 4 + std::stoul(got.substr(cl + 16))) return true;
  }
}

}  // namespace

int main() {
  if (!tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  const auto handler = [](const tv::net::HttpRequest&, tv::net::HttpResponse& w) { w.body = "ok"; };
  LocalServer plain(handler);
  LocalServer checked(handler, tv::localAPIOptions());

  // The lookup alone, on one accepted connection.
  {
    auto l = tv::net::listenTCP("127.0.0.1", 0);
    const std::string addr = tv::net::localAddress(*l);
    tv::net::Socket client = tv::test::connectLoopback(std::stoi(addr.substr(addr.rfind(':') + 1)));
    auto conn = tv::net::acceptConn(*l);
    std::vector<double> us;
    for (int i = 0; i < 5000; ++i) {
      const auto t = steady_clock::now();
      const auto owner = tv::net::peerOwner(*conn);
      us.push_back(microsSince(t));
      if (!owner || !owner->own) {
        std::fprintf(stderr, "lookup failed\n");
        return 1;
      }
    }
    std::printf("owner lookup: median %.1f us (%zu lookups)\n", median(us), us.size());
  }

  // Whole connections, the two servers taking turns so that both see the same machine.
  std::vector<double> plainUs, checkedUs;
  for (int round = 0; round < 20; ++round) {
    for (auto [srv, out] : {std::pair{&plain, &plainUs}, std::pair{&checked, &checkedUs}}) {
      for (int i = 0; i < 100; ++i) {
        const auto t = steady_clock::now();
        const auto r = tv::test::rawRequest(srv->port(), request(srv->port(), true));
        out->push_back(microsSince(t));
        if (r.status != 200) {
          std::fprintf(stderr, "request failed: %d\n", r.status);
          return 1;
        }
      }
    }
  }
  const double pc = median(plainUs), cc = median(checkedUs);
  std::printf("per connection (connect, request, answer, close): median %.1f us unchecked, "
              "%.1f us checked, ratio %.2f (%zu each)\n",
              pc, cc, cc / pc, plainUs.size());

  // Requests on one kept-alive connection each: the check was made once, at the accept.
  std::vector<double> plainReq, checkedReq;
  tv::net::Socket a = tv::test::connectLoopback(plain.port());
  tv::net::Socket b = tv::test::connectLoopback(checked.port());
  const std::string ra = request(plain.port(), false), rb = request(checked.port(), false);
  for (int round = 0; round < 20; ++round) {
    for (auto [s, req, out] : {std::tuple{&a, &ra, &plainReq}, std::tuple{&b, &rb, &checkedReq}}) {
      for (int i = 0; i < 200; ++i) {
        const auto t = steady_clock::now();
        if (!roundTrip(*s, *req)) {
          std::fprintf(stderr, "kept-alive request failed\n");
          return 1;
        }
        out->push_back(microsSince(t));
      }
    }
  }
  const double pr = median(plainReq), cr = median(checkedReq);
  std::printf("per request on a kept-alive connection: median %.1f us unchecked, %.1f us "
              "checked, ratio %.2f (%zu each)\n",
              pr, cr, cr / pr, plainReq.size());
  return 0;
}
