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
// Takes the tray icon away; safe from any thread (the update's exit) and any number of times.
void removeTrayIcon();

// What the window and the tray need of the rest of the program.
struct ShellHooks {
  std::function<bool()> pageAlive;   // the page has asked for its status at least once
  std::function<void()> stopEngine;  // ends the connection; may take long
  // Whether a connection is up, and the server's name.
  std::function<std::pair<bool, std::string>()> connection;
};
// Handed over by the start sequence before the window runs.
void setShellHooks(ShellHooks hooks);
const ShellHooks& shellHooks();

}  // namespace tv
