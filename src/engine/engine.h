#pragma once
// The one connection engine: it starts, watches and stops the proxy core or the Cisco tunnel,
// reconnects a connection that dropped on its own, and publishes an immutable snapshot that
// every reader takes without waiting for the engine's lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "engine/cisco_ops.h"

namespace tv {

class ChildProcess;

struct EngSnap {
  bool connected = false;
  std::string serverID;
  std::string serverName;
  // The bearer secret of the running core's control API ("" without a core); stays in memory.
  std::string controlSecret;
  // The running Cisco tunnel (null without one), so that its counters are read without the
  // engine's lock, which a Cisco sign-in or a stop may hold for long.
  std::shared_ptr<CiscoTunnel> tunnel;
};

struct EngineOptions {
  std::string dir;                        // the work folder
  std::function<std::string()> corePath;  // the proxy core's executable, asked at every start
  // The core's bytes when the program carries it, asked at every start: what is started is
  // exactly them (see LaunchOptions::image), never what another program put at corePath.
  std::function<std::optional<std::string>()> coreImage;
  // The waits before the automatic reconnection attempts, in order; one attempt per wait.
  std::vector<std::chrono::milliseconds> reconnectWaits = {
      std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8),
      std::chrono::seconds(8), std::chrono::seconds(15)};
  // Unset: Cisco servers can't be connected in this build.
  CiscoOps cisco;
};

class Engine {
 public:
  // Creates the work folder and publishes the first (idle) snapshot.
  explicit Engine(EngineOptions options);
  // Stops the connection and ends every watcher and reconnection loop before returning.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The published state; never null, never changes once loaded. Never waits for the engine.
  std::shared_ptr<const EngSnap> snapshot() const;

  // Runs the proxy core with the configuration document; returns when it has been started. A
  // Cisco sign-in under way is cancelled first.
  Status start(const Json& config, const std::string& serverID, const std::string& serverName);
  // Brings up the built-in Cisco tunnel. gen is 0 for a fresh connection and the connection's
  // generation for a reconnection (which does nothing once that connection was replaced). A fresh
  // connection cancels a Cisco sign-in under way; a reconnection never cancels one.
  Status startCiscoConn(const std::string& host, const std::string& user,
                        const std::string& password, const std::string& serverID,
                        const std::string& serverName, std::uint64_t gen);
  // Ends the current connection for the user or the program; no reconnection follows. A Cisco
  // sign-in under way is cancelled, so this never waits for a slow server.
  void stop();

  const std::string& dir() const { return dir_; }
  // The running Cisco tunnel (null when none), from the snapshot: the statistics take its byte
  // counters. Never waits for the engine.
  std::shared_ptr<CiscoTunnel> currentTunnel() const { return snapshot()->tunnel; }

 private:
  using Reconnect = std::function<Status()>;

  // gen as in startCiscoConn: 0 for a fresh start, the connection's generation for a retry.
  Status startCore(const Json& config, const std::string& serverID, const std::string& serverName,
                   std::uint64_t gen);
  void stopLocked();
  // Ends the Cisco sign-in under way, if any, so that the caller gets the engine's lock soon.
  void cancelSignIn();
  void publishSnapshot();
  bool recAborted(std::uint64_t g);
  void tryReconnect(std::uint64_t g, const Reconnect& reconnect);
  // A watcher's bookkeeping once its connection has ended, with mu held: marks the engine
  // dropped when the connection is still the current one, and returns the retry to run.
  Reconnect endedLocked(bool current, std::uint64_t g);
  void watchProcess(std::shared_ptr<ChildProcess> proc, std::uint64_t g);
  void watchTunnel(std::shared_ptr<CiscoTunnel> tunnel, std::uint64_t g);
  // Runs fn in a background task that the destructor joins. Called with mu held.
  void spawnTask(std::function<void()> fn);
  Status closedError() const;

  const std::string dir_;
  const std::function<std::string()> corePath_;
  const std::function<std::optional<std::string>()> coreImage_;
  const std::vector<std::chrono::milliseconds> waits_;
  const CiscoOps ciscoOps_;

  std::mutex mu;                  // guards every member below except snapMu and snap
  std::condition_variable wake_;  // ends the reconnection waits early once they are moot
  std::shared_ptr<ChildProcess> cmd;
  std::shared_ptr<CiscoTunnel> cisco;
  bool connected = false;
  std::string serverID;
  std::string serverNm;
  std::string coreSecret;  // of the document the core was last started with
  bool manualStop = false;
  Reconnect reconnect;
  std::uint64_t gen = 0;
  bool closing_ = false;  // set by the destructor: nothing starts any more

  // The token of the Cisco sign-in under way (which holds mu); its own lock, so that a stop can
  // reach it without waiting for mu.
  std::mutex signInMu_;
  std::optional<net::CancelToken> signIn_;
  // Raised by every cancelSignIn: a sign-in that sees it moved since it was asked for was
  // cancelled before its token existed.
  std::uint64_t signInCancels_ = 0;

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Task> tasks_;

  // The published snapshot. Its lock guards nothing but the copy of this one reference, so a
  // reader never waits for the engine's work. (libstdc++ 12's atomic<shared_ptr> would do the
  // same with a spin bit, but its load releases that bit with relaxed order, a data race that
  // ThreadSanitizer reports.)
  mutable std::mutex snapMu;
  std::shared_ptr<const EngSnap> snap;
};

std::unique_ptr<Engine> newEngine(EngineOptions options);

}  // namespace tv
