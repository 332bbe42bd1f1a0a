#pragma once

namespace tv::test {

// Moves the calling process into a new, empty network namespace with only loopback up, so that
// fixed ports (8765, 9191) never collide between tests running side by side and no traffic can
// leave the machine. Needs root. Call before any thread starts.
bool enterPrivateNetwork();

}  // namespace tv::test
