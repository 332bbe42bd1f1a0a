#include <signal.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform.h"

namespace tv::fakecore {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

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

void prepareStopRequests() {
  // Every thread started later inherits the mask, so only the wait receives these.
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string waitForStopRequest() {
  const sigset_t set = stopSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) return std::string("SIG") + sigabbrev_np(sig);
  }
}

}  // namespace tv::fakecore
