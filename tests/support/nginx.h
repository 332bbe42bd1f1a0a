#pragma once
// nginx from the system, started by the test with its own configuration (never the system's
// service): one HTTPS server per mirror on 127.0.0.1, its certificate signed by the test's CA.
// Fixed ports belong in the test's own network namespace.
#include <memory>
#include <string>
#include <vector>

#include "support/https_fake.h"

namespace tv::test {

struct MirrorSite {
  int port = 0;
  std::string root;        // the folder served
  bool ranges = true;      // false: ranges are ignored and every answer is the whole file
  std::string limitRate;   // nginx's per-connection limit, e.g. "4m"; empty: none
  int status = 0;          // non-zero: every request gets this status
  int upstreamPort = 0;    // non-zero: every request goes, unbuffered, to 127.0.0.1 at this port
};

class Nginx {
 public:
  // Starts nginx and waits until every site accepts connections.
  Nginx(const TestCA& ca, std::vector<MirrorSite> sites);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const;
  // One line per request: "<port> <method> <target> <status> <range header or ->".
  std::vector<std::string> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A plain-HTTP upstream that answers every request with its head and the first bytes of a body
// of size bytes (a 206 for a range when it honours ranges, else a 200), then sends nothing more
// until it is destroyed.
class StallingUpstream {
 public:
  StallingUpstream(int port, long long size, bool ranges, std::size_t firstBytes = 100);
  ~StallingUpstream();
  StallingUpstream(const StallingUpstream&) = delete;
  StallingUpstream& operator=(const StallingUpstream&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::test
