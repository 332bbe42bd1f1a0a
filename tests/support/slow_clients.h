#pragma once
// Clients that send their requests a byte at a time, as a slow-loris attack on a server does.
#include <chrono>
#include <string>
#include <vector>

namespace tv::test {

struct SlowClient {
  std::string text;        // what the client would send, given time
  std::size_t atOnce = 0;  // bytes sent at once; the rest goes one byte per tick
};

struct SlowResult {
  std::string reply;                        // everything the server sent
  bool closed = false;                      // the server ended the connection
  // Since this client began to connect: the server's deadline starts at its accept, and
  // connecting forty clients can take longer than a test's margin on a busy machine.
  std::chrono::milliseconds closedAfter{};
};

// Connects every client to 127.0.0.1:port and feeds them until the server has closed each of
// them or `limit` has passed. A client stops sending once an answer has come.
std::vector<SlowResult> sendSlowly(int port, const std::vector<SlowClient>& clients,
                                   std::chrono::milliseconds tick, std::chrono::milliseconds limit);

}  // namespace tv::test
