#pragma once
// What the engine needs from the built-in Cisco tunnel: a way to sign in and open the CSTP
// session, and a way to bring the tunnel up on that session. The tunnel code supplies the two
// operations; the engine only runs, watches and stops what they return.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "net/cancel_token.h"

namespace tv {

// An open CSTP session before the tunnel has taken it over.
class CiscoSession {
 public:
  virtual ~CiscoSession() = default;
  // Closes the session's connection.
  virtual void Close() = 0;
};

// The running tunnel on the virtual adapter.
class CiscoTunnel {
 public:
  virtual ~CiscoTunnel() = default;
  // Blocks until the tunnel has stopped for any reason (server closed, pump failure, Stop).
  virtual void waitDone() = 0;
  // Stops the pumps, restores the routes and removes the adapter. Safe to call more than once
  // and after the tunnel has stopped by itself.
  virtual void Stop() = 0;
  // Bytes sent and received by the session so far, read atomically.
  virtual std::pair<std::int64_t, std::int64_t> Counters() { return {0, 0}; }
};

struct CiscoOps {
  // Signs in and opens the session; the error's message is fit for the user. A cancel of the
  // token ends it at once with an error and nothing left open.
  std::function<Result<std::shared_ptr<CiscoSession>>(
      const std::string& host, const std::string& user, const std::string& password,
      const net::CancelToken& cancel)>
      cstpConnect;
  // Creates the adapter, sets addresses, routes and DNS and starts the pumps. On failure it
  // leaves nothing behind but the session, which the engine closes.
  std::function<Result<std::shared_ptr<CiscoTunnel>>(const std::shared_ptr<CiscoSession>&)>
      startCiscoTunnel;
};

}  // namespace tv
