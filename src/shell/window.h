#pragma once
// The desktop shell: the main window, its thread, and the browser fallback.
#include <functional>
#include <string>

namespace tv {

// Runs the main window's loop on this thread; false when no window could be made.
bool runDedicatedWindow(const std::string& url);
// Runs fn on the window thread; does nothing when there is no window.
void dispatchUI(std::function<void()> fn);
// The five window actions of the local API.
void windowAction(const std::string& name);
// Opens the page in a browser.
void openBrowser(const std::string& url);

}  // namespace tv
