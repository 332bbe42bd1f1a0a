// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link.
#include "platform.h"

namespace tv::fakecore {
std::string openDescriptors() { return "unknown"; }
std::string effectiveCapabilities() { return "unknown"; }
void prepareStopRequests() {}
std::string waitForStopRequest() {
  for (;;) {
  }
}
}  // namespace tv::fakecore
