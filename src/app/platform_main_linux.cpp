#include <signal.h>
#include <unistd.h>

#include "app/platform_main.h"

namespace tv {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void prepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  // Every thread inherits the mask, so only waitForTermination receives these signals.
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForTermination() {
  const sigset_t set = terminationSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace tv
