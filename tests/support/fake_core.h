#pragma once
// The stand-in proxy core that tarvelin-dev carries as its "singBoxGz" payload, for tests that
// run it.
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace tv::test {

// Extracts the stand-in into dir as the program extracts its core; returns its path.
Result<std::string> unpackFakeCore(const std::string& dir);

// A document the stand-in accepts, shaped like the one the program builds: a TUN inbound, the
// "proxy" and "direct" outbounds, DNS, routing with the two rule sets (whose files are written
// into ruleDir) and the control API on 127.0.0.1:9191 with the given secret.
Json fakeCoreDocument(const std::string& ruleDir, const std::string& secret);

}  // namespace tv::test
