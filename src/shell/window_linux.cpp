#include "shell/window.h"

namespace tv {

// This build has no window of its own yet: the program serves the page headless.
bool runDedicatedWindow(const std::string&) { return false; }
void dispatchUI(std::function<void()>) {}
void windowAction(const std::string&) {}
// The browser fallback is not built yet; the console line tells the user the address.
void openBrowser(const std::string&) {}

}  // namespace tv
