#include "shell/window.h"

namespace tv {

// No platform has a window of its own yet: the program serves the page headless, on Linux and
// Windows alike, until the window and its browser fallback replace this file.
bool runDedicatedWindow(const std::string&) { return false; }
void dispatchUI(std::function<void()>) {}
void windowAction(const std::string&) {}
// The browser fallback is not built yet; the console line tells the user the address.
void openBrowser(const std::string&) {}
void removeTrayIcon() {}

}  // namespace tv
