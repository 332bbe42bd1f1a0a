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
// Like the real core, it ends on SIGTERM or SIGINT (CTRL_BREAK or CTRL_C on Windows) after closing
// what it set up, with code 0.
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
#include "platform.h"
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

  tv::fakecore::prepareStopRequests();

  std::error_code ec;
  say("INFO", "tarvelin-fake-core: run -c %s -D %s", configPath, dir);
  say("INFO", "started in %s", std::filesystem::current_path(ec).string());
  say("INFO", "descriptors: %s", tv::fakecore::openDescriptors());
  say("INFO", "effective capabilities: %s", tv::fakecore::effectiveCapabilities());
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
    const std::string request = tv::fakecore::waitForStopRequest();
    if (ignoreStop) {
      say("WARN", "%s ignored as asked", request);
      continue;
    }
    // Where the real core would restore the routing it took over.
    say("INFO", "%s received, closing", request);
    server.shutdown();
    say("INFO", "closed");
    std::_Exit(0);
  }
}
