// tarvelin-tls-probe HOST PORT WRITERS REQUESTS: dials HOST:PORT with the program's TLS stream,
// then WRITERS threads at once each send REQUESTS keep-alive HTTP requests for /echo/<writer>-<n>
// while the main thread reads the answers. Prints "ok <answers>" or "error: <message>". The
// Linux suite runs it under Wine against its HTTPS fakes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_stream.h"

namespace {

// Answers with status 200, of HTTP/1.1 (the fakes) or HTTP/1.0 (openssl s_server).
int answers(const std::string& s) {
  int n = 0;
  for (auto at = s.find("HTTP/1."); at != std::string::npos; at = s.find("HTTP/1.", at + 1)) {
    n += s.compare(at + 8, 5, " 200 ") == 0;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tarvelin-tls-probe HOST PORT WRITERS REQUESTS\n");
    return 2;
  }
  const std::string host = argv[1];
  const int writers = std::atoi(argv[3]);
  const int requests = std::atoi(argv[4]);
  using namespace std::chrono_literals;
  auto stream = tv::net::dialTLSStream(host, argv[2], 12s);
  if (!stream) {
    std::printf("error: %s\n", stream.error().message().c_str());
    return 1;
  }
  tv::net::ByteStream& s = **stream;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < requests; ++i) {
        const std::string req = "GET /echo/" + std::to_string(w) + "-" + std::to_string(i) +
                                " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        if (!s.write(req, tv::net::StreamClock::now() + 10s)) return;
      }
    });
  }
  std::string got;
  std::string failure;
  s.setReadDeadline(tv::net::StreamClock::now() + 20s);
  char buf[4096];
  while (answers(got) < writers * requests) {
    auto n = s.read(buf, sizeof buf);
    if (!n) {
      failure = n.error().message();
      break;
    }
    got.append(buf, *n);
  }
  for (auto& t : threads) t.join();
  s.close();
  if (!failure.empty()) {
    std::printf("error: %s (after %d answers)\n", failure.c_str(), answers(got));
    return 1;
  }
  std::printf("ok %d\n", answers(got));
  return 0;
}
