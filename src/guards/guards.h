#pragma once
// Guards run at start before the local API opens.
#include <chrono>
#include <cstdint>
#include <string>

namespace tv {

void setDPIAware();
// True when another instance answers on the local API; it is then asked to show its window.
// apiBase is "http://127.0.0.1:8765" in the program.
bool anotherInstanceRunning(const std::string& apiBase);
// True when the process may configure the network: administrator rights on Windows,
// CAP_NET_ADMIN on Linux.
bool isAdmin();
// Windows restarts the program elevated and ends this process when it is not elevated. Linux
// runs on as the user who started it and only logs a warning when CAP_NET_ADMIN is missing.
void ensureElevated();
long long currentProcessID();
// Waits until the process ends or the time is up; returns at once when it can't be watched.
void waitForProcessExit(std::uint32_t pid, std::chrono::milliseconds limit);

}  // namespace tv
