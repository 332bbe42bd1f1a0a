#pragma once
// What the fuzz targets assert about every input.
#include <cstdlib>

// A broken property ends the run like a crash, which the fuzzer and the corpus test both report.
inline void check(bool ok) {
  if (!ok) std::abort();
}
