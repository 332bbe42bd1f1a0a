#pragma once
// What the stand-in core reports and waits for differs by platform.
#include <string>

namespace tv::fakecore {

// The handles or descriptors this process was given, so a test can see that nothing leaked in.
std::string openDescriptors();
// The rights the core was given to configure the network, as the system shows them.
std::string effectiveCapabilities();
// Before any thread starts: from now on only waitForStopRequest sees the requests to end.
void prepareStopRequests();
// Blocks until the process is asked to end; the request's name ("SIGTERM", "SIGINT", ...).
std::string waitForStopRequest();

}  // namespace tv::fakecore
