#include <cstdio>
#include <cstdlib>

#include "app/start.h"

int main(int argc, char** argv) {
  const int code = tv::runMain(argc, argv);
  // Background tasks may still run: end the process here instead of running static destructors
  // under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
