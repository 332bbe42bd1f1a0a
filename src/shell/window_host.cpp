#include "shell/window.h"

namespace tv {
namespace {

WindowHost& host() {
  static WindowHost* h = new WindowHost;  // never destroyed: the window thread may outlive main
  return *h;
}

}  // namespace

void setWindowHost(WindowHost h) { host() = std::move(h); }
const WindowHost& windowHost() { return host(); }

}  // namespace tv
