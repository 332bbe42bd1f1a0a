#pragma once
// The desktop shell: the main window, its thread, and the browser fallback.
#include <functional>
#include <string>
#include <utility>

namespace tv {

// Runs the main window's loop on this thread; false when no window could be made.
bool runDedicatedWindow(const std::string& url);
// Runs fn on the window thread; does nothing when there is no window.
void dispatchUI(std::function<void()> fn);
// The five window actions of the local API.
void windowAction(const std::string& name);
// Opens the page in a browser.
void openBrowser(const std::string& url);

// What the window and the tray need of the program.
struct WindowHost {
  std::function<bool()> uiAlive;     // the page has asked for its status
  std::function<void()> stopEngine;  // stops the connection engine in a background task
  std::function<std::pair<bool, std::string>()> engineState;  // connected, server name
};
// Set once, before runDedicatedWindow.
void setWindowHost(WindowHost host);
// The host set; its functions are empty before setWindowHost.
const WindowHost& windowHost();

}  // namespace tv
