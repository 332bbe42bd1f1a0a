#include "engine/engine.h"

#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/user_errors.h"
#include "engine/process.h"
#include "guards/guards.h"
#include "logging/log.h"
#include "proxy/config.h"

namespace tv {

namespace {

// How long a stopped core may take to undo its routing before it is killed, and a killed one to
// go away before the next one starts: it holds the control API's port until it has gone, and a
// successor started earlier would fail to listen on it.
constexpr std::chrono::seconds stopGrace{3};

// Two-space indentation, members in ascending key order (the object type keeps them sorted).
std::string configText(const Json& config) {
  return config.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Engine::Engine(EngineOptions options)
    : dir_(std::move(options.dir)),
      corePath_(std::move(options.corePath)),
      coreImage_(std::move(options.coreImage)),
      waits_(std::move(options.reconnectWaits)),
      ciscoOps_(std::move(options.cisco)) {
  makeDirs(dir_);
  publishSnapshot();
}

Engine::~Engine() {
  cancelSignIn();
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu);
    closing_ = true;
    manualStop = true;
    reconnect = nullptr;
    ++gen;
    stopLocked();
    // No task is added after this: only a start adds one, and every start now refuses.
    tasks.swap(tasks_);
  }
  wake_.notify_all();
  for (auto& t : tasks) t.thread.join();
}

Status Engine::closedError() const { return Error("engine is shutting down"); }

std::shared_ptr<const EngSnap> Engine::snapshot() const {
  std::lock_guard lock(snapMu);
  return snap;
}

void Engine::publishSnapshot() {
  auto next =
      std::make_shared<const EngSnap>(EngSnap{connected, serverID, serverNm, coreSecret, cisco});
  std::lock_guard lock(snapMu);
  snap.swap(next);
}

Status Engine::start(const Json& config, const std::string& id, const std::string& name) {
  cancelSignIn();
  return startCore(config, id, name, 0);
}

void Engine::cancelSignIn() {
  std::lock_guard lock(signInMu_);
  ++signInCancels_;
  if (signIn_) signIn_->cancel();
}

Status Engine::startCore(const Json& config, const std::string& id, const std::string& name,
                         std::uint64_t g) {
  std::unique_lock lock(mu);
  if (closing_) return closedError();
  // A reconnection that lost the race against a stop or a newer connection: the loop checked
  // just before, but the user's stop must not be undone by it.
  if (g != 0 && g != gen) return {};
  stopLocked();
  // The core can't make its TUN adapter without the right; a clear error now beats a core that
  // dies at once and a reconnection loop.
  if (!isAdmin()) {
    return userError(ErrorKind::AdapterNeedsAdmin, std::strerror(EPERM));
  }

  const std::string configPath = joinPath(dir_, "config.json");
  // The document carries the control API's secret and the server's credentials.
  if (Status st = writeFileAtomic(configPath, configText(config), 0600); !st) return st;

  const std::optional<std::string> image = coreImage_ ? coreImage_() : std::nullopt;
  LaunchOptions launch;
  launch.path = corePath_ ? corePath_() : std::string();
  launch.image = image ? &*image : nullptr;
  launch.args = {"run", "-c", configPath, "-D", dir_};
  launch.workDir = dir_;
  launch.outputPath = joinPath(dir_, "box.log");
  launch.passNetworkAdmin = true;
  auto proc = ChildProcess::start(launch);
  if (!proc) return proc.error();

  const std::uint64_t newGen = ++gen;
  cmd = *proc;
  connected = true;
  serverID = id;
  serverNm = name;
  coreSecret = clashSecretOf(config);
  manualStop = false;
  publishSnapshot();
  reconnect = [this, config, id, name, newGen] { return startCore(config, id, name, newGen); };
  spawnTask([this, p = *proc, newGen]() mutable { watchProcess(std::move(p), newGen); });
  lock.unlock();
  wake_.notify_all();
  return {};
}

Status Engine::startCiscoConn(const std::string& host, const std::string& user,
                              const std::string& password, const std::string& id,
                              const std::string& name, std::uint64_t g) {
  if (g == 0) cancelSignIn();
  std::uint64_t cancelsBefore = 0;
  {
    std::lock_guard signInLock(signInMu_);
    cancelsBefore = signInCancels_;
  }
  std::unique_lock lock(mu);
  if (closing_) return closedError();
  // A reconnection whose connection has been replaced or stopped meanwhile.
  if (g != 0 && g != gen) return {};
  stopLocked();
  if (!ciscoOps_.cstpConnect || !ciscoOps_.startCiscoTunnel) {
    return userError(ErrorKind::CiscoUnavailable);
  }

  const net::CancelToken cancel;
  {
    std::lock_guard signInLock(signInMu_);
    if (signInCancels_ != cancelsBefore) cancel.cancel();  // a stop or connect came meanwhile
    signIn_ = cancel;
  }
  auto session = ciscoOps_.cstpConnect(host, user, password, cancel);
  {
    std::lock_guard signInLock(signInMu_);
    signIn_.reset();
  }
  if (!session) return session.error();
  auto tunnel = ciscoOps_.startCiscoTunnel(*session);
  if (!tunnel) {
    (*session)->Close();
    return tunnel.error();
  }

  const std::uint64_t newGen = ++gen;
  cisco = *tunnel;
  connected = true;
  serverID = id;
  serverNm = name;
  manualStop = false;
  publishSnapshot();
  reconnect = [this, host, user, password, id, name, newGen] {
    return startCiscoConn(host, user, password, id, name, newGen);
  };
  spawnTask([this, t = *tunnel, newGen]() mutable { watchTunnel(std::move(t), newGen); });
  lock.unlock();
  wake_.notify_all();
  return {};
}

void Engine::stop() {
  cancelSignIn();
  {
    std::lock_guard lock(mu);
    manualStop = true;
    reconnect = nullptr;
    ++gen;
    stopLocked();
  }
  wake_.notify_all();
}

void Engine::stopLocked() {
  if (cmd) {
    (void)cmd->terminate(stopGrace);
    cmd.reset();
  }
  if (cisco) {
    cisco->Stop();
    cisco.reset();
  }
  connected = false;
  serverID.clear();
  serverNm.clear();
  publishSnapshot();
}

bool Engine::recAborted(std::uint64_t g) {
  std::lock_guard lock(mu);
  return manualStop || gen != g;
}

Engine::Reconnect Engine::endedLocked(bool current, std::uint64_t g) {
  if (!current) return nullptr;  // replaced or stopped: not this watcher's business any more
  connected = false;
  publishSnapshot();  // the server's id and name stay: the connection dropped
  return !manualStop && gen == g ? reconnect : nullptr;
}

void Engine::watchProcess(std::shared_ptr<ChildProcess> proc, std::uint64_t g) {
  proc->wait();
  Reconnect retry;
  {
    std::lock_guard lock(mu);
    const bool current = cmd == proc;
    retry = endedLocked(current, g);
    if (current) cmd.reset();
  }
  proc.reset();
  if (retry) tryReconnect(g, retry);
}

void Engine::watchTunnel(std::shared_ptr<CiscoTunnel> tunnel, std::uint64_t g) {
  tunnel->waitDone();
  Reconnect retry;
  bool current = false;
  {
    std::lock_guard lock(mu);
    current = cisco == tunnel;
    if (current) cisco.reset();  // before endedLocked publishes the snapshot without it
    retry = endedLocked(current, g);
    // The clean-up of a tunnel that ended by itself happens under the lock, as a stop's does: a
    // start in the meantime would find the adapter's name still taken, or have its new routes
    // removed by the old tunnel's clean-up.
    if (current) tunnel->Stop();
  }
  if (!current) tunnel->Stop();  // already stopped by whoever replaced it: harmless
  tunnel.reset();
  if (retry) tryReconnect(g, retry);
}

void Engine::tryReconnect(std::uint64_t g, const Reconnect& retry) {
  for (std::size_t n = 1; n <= waits_.size(); ++n) {
    if (recAborted(g)) return;
    logf("اتصال قطع شد؛ تلاش مجدد خودکار (%d)…", n);
    {
      // A stop or a newer connection makes the rest of the wait pointless; it ends early and
      // the check below returns.
      std::unique_lock lock(mu);
      wake_.wait_for(lock, waits_[n - 1], [&] { return manualStop || gen != g; });
    }
    if (recAborted(g)) return;
    if (retry().ok()) {
      logf("اتصال مجدد برقرار شد ✅");
      return;
    }
    logf("تلاش مجدد ناموفق بود");
  }
  logf("اتصال مجدد خودکار ممکن نشد");
}

void Engine::spawnTask(std::function<void()> fn) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished->load()) {
      it->thread.join();  // already past its last step; this returns at once
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn = std::move(fn), finished]() mutable {
    fn();
    fn = nullptr;
    finished->store(true);
  });
  tasks_.push_back(Task{std::move(t), std::move(finished)});
}

std::unique_ptr<Engine> newEngine(EngineOptions options) {
  return std::make_unique<Engine>(std::move(options));
}

}  // namespace tv
