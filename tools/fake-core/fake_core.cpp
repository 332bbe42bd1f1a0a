// tarvelin-fake-core: stands in for the proxy core where the real one can't run (the tests and
// the local demo). It takes the core's command line, checks the configuration document, writes
// a few lines of output and answers the control API's GET /connections with totals that grow.
//
// Its environment steers it:
//   TARVELIN_FAKE_CORE_EXIT_AFTER_MS=N   end with exit code 0 after N milliseconds
//   TARVELIN_FAKE_CORE_FAIL_START=1      end at once with exit code 1
//   TARVELIN_FAKE_CORE_IGNORE_CONFIG=1   start whatever the document holds
//   TARVELIN_FAKE_CORE_IGNORE_SIGTERM=1  stay on when asked to end, until it is killed
//
// Like the real core, it ends on SIGTERM or SIGINT after closing what it set up, with code 0.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "base/json.h"
#include "document.h"
#include "net/http_server.h"
#include "net/socket.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point startedAt = Clock::now();

long long elapsedMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt).count();
}

template <class... A>
void say(const char* level, std::string_view format, const A&... args) {
  const std::string line =
      tv::sprintf("%s[%d] ", level, elapsedMs() / 1000) + tv::sprintf(format, args...) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void fatal(const std::string& message) {
  say("FATAL", "%s", message);
  std::_Exit(1);
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

// The descriptors this process was given, so a test can see that nothing leaked into it.
std::string openDescriptors() {
  namespace fs = std::filesystem;
  std::vector<std::string> seen;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    seen.push_back(it->path().filename().string());
  }
  // The listing's own descriptor is closed again by now.
  std::string out;
  for (const auto& fd : seen) {
    if (!fs::exists(fs::path("/proc/self/fd") / fd, ec)) continue;
    out += out.empty() ? fd : " " + fd;
  }
  return out;
}

// The capabilities the core was given, as the kernel shows them, so a test can see that it
// holds exactly the right to configure the network.
std::string effectiveCapabilities() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
  }
  return "unknown";
}

class Controller {
 public:
  explicit Controller(std::string secret) : secret_(std::move(secret)) {}

  void handle(const tv::net::HttpRequest& r, tv::net::HttpResponse& w) {
    if (!secret_.empty() && r.header("authorization").value_or("") != "Bearer " + secret_) {
      reply(w, 401, {{"message", "Unauthorized"}});
      return;
    }
    if (r.method != "GET" || r.path != "/connections") {
      reply(w, 404, {{"message", "Resource not found"}});
      return;
    }
    // Every answer counts some traffic, so two reads in a row never give the same totals.
    const long long n = served_.fetch_add(1) + 1;
    const long long ms = elapsedMs();
    reply(w, 200,
          {{"uploadTotal", 2048 * n + 3 * ms},
           {"downloadTotal", 8192 * n + 11 * ms},
           {"connections", tv::Json::array()},
           {"memory", 4 << 20}});
  }

 private:
  static void reply(tv::net::HttpResponse& w, int status, const tv::Json& body) {
    w.status = status;
    w.setHeader("Content-Type", "application/json");
    w.body = tv::jsonText(body) + "\n";
  }

  const std::string secret_;
  std::atomic<long long> served_{0};
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 5 || args[0] != "run" || args[1] != "-c" || args[3] != "-D") {
    std::fprintf(stderr, "usage: %s run -c FILE -D DIR\n", argc > 0 ? argv[0] : "fake-core");
    return 2;
  }
  const std::string& configPath = args[2];
  const std::string& dir = args[4];

  // Only the wait at the end receives these; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::error_code ec;
  say("INFO", "tarvelin-fake-core: run -c %s -D %s", configPath, dir);
  say("INFO", "started in %s", std::filesystem::current_path(ec).string());
  say("INFO", "descriptors: %s", openDescriptors());
  say("INFO", "effective capabilities: %s", effectiveCapabilities());
  if (envSet("TARVELIN_FAKE_CORE_FAIL_START")) fatal("start failed as asked");

  std::filesystem::current_path(dir, ec);
  if (ec) fatal(tv::sprintf("chdir %s: %s", dir, ec.message()));

  auto text = tv::readFile(configPath);
  if (!text) fatal(tv::sprintf("read config at %s: %s", configPath, text.error().message()));
  const auto doc = tv::parseJson(*text);
  const bool ignore = envSet("TARVELIN_FAKE_CORE_IGNORE_CONFIG");
  if (!ignore) {
    if (!doc) fatal(tv::sprintf("decode config at %s: not JSON", configPath));
    if (const std::string e = tv::fakecore::checkDocument(*doc); !e.empty()) {
      fatal(tv::sprintf("decode config at %s: %s", configPath, e));
    }
  }

  tv::net::initSockets();
  auto listener = tv::net::listenTCP("127.0.0.1", 9191);
  if (!listener) fatal("start clash api server: " + listener.error().message());
  Controller controller(doc ? tv::fakecore::controllerSecret(*doc) : std::string());
  tv::net::HttpServer server([&controller](const tv::net::HttpRequest& r,
                                           tv::net::HttpResponse& w) { controller.handle(r, w); });
  std::thread([&server, l = std::move(*listener)]() mutable {
    (void)server.serve(std::move(l));
  }).detach();
  say("INFO", "clash api listening at %s", tv::fakecore::controllerAddress);
  say("INFO", "started%s", ignore ? " (configuration not checked)" : "");

  if (const char* after = std::getenv("TARVELIN_FAKE_CORE_EXIT_AFTER_MS")) {
    std::thread([ms = std::atoll(after)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      say("INFO", "exiting as asked");
      std::_Exit(0);
    }).detach();
  }
  const bool ignoreStop = envSet("TARVELIN_FAKE_CORE_IGNORE_SIGTERM");
  for (;;) {
    int sig = 0;
    if (sigwait(&stopSignals, &sig) != 0) continue;
    if (ignoreStop) {
      say("WARN", "SIG%s ignored as asked", sigabbrev_np(sig));
      continue;
    }
    // Where the real core would restore the routing it took over.
    say("INFO", "SIG%s received, closing", sigabbrev_np(sig));
    server.shutdown();
    say("INFO", "closed");
    std::_Exit(0);
  }
}
