#pragma once
#include <string>

namespace tv::test {

// Moves the calling process into a new, empty network namespace with only loopback up, so that
// fixed ports (8765, 9191) never collide between tests running side by side and no traffic can
// leave the machine. Needs root. Call before any thread starts.
bool enterPrivateNetwork();

// Moves the calling process into a private mount namespace in which the system's CA bundle also
// carries caPem, as a user's system would trust a CA it installed; programs the test starts
// afterwards verify certificates against it without any switch of their own. The combined bundle
// is written into scratchDir and gone from there once mounted. Needs root.
bool trustCAInPrivateMounts(const std::string& caPem, const std::string& scratchDir);

}  // namespace tv::test
