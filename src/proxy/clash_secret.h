#pragma once
// The bearer secret of the proxy core's control API. A fresh one for every start of the core, so
// that neither a web page nor another local program can read the connection list or drive the
// core through 127.0.0.1:9191.
#include <string>

#include "base/error.h"

namespace tv {

// 32 bytes from the system's cryptographic random source, as 64 lower-case hex digits.
Result<std::string> newClashSecret();

}  // namespace tv
