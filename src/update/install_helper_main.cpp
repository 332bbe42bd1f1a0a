// tarvelin-install-update: run as root by pkexec with the descriptor, its signature and the
// package; installs the package when every check passes. Its last line says why it did not.
#include <cstdio>

#include "base/settings.h"
#include "update/install_helper.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const tv::HelperOutcome out = tv::installUpdateAsRoot(args, tv::buildSettings().updatePublicKey);
  std::fprintf(stderr, "%s\n", out.message.c_str());
  return out.exitCode;
}
