#pragma once
// The page in a browser when no window of our own can be shown: a Chromium-family browser as an
// application window, else the desktop's handler for web addresses (xdg-open).
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv {

// What the desktop session around the program offers for showing the page.
struct DesktopEnv {
  std::string path;            // PATH
  std::string display;         // DISPLAY
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string workDir;         // the work folder; the browser's profile lies below it
  bool root = false;           // the real or the effective user is root
};

// The environment of this process.
DesktopEnv currentDesktopEnv();

// True when a display (X11 or Wayland) is named to show a window on.
bool hasDisplay(const DesktopEnv& env);

// The Chromium-family browsers looked for on PATH, in this order; the first name found in any
// PATH folder wins over every later name.
inline constexpr const char* chromiumNames[] = {"chromium",
                                                "chromium-browser",
                                                "google-chrome",
                                                "google-chrome-stable",
                                                "brave-browser",
                                                "microsoft-edge",
                                                "microsoft-edge-stable",
                                                "vivaldi",
                                                "vivaldi-stable",
                                                "opera"};

// The full path of an executable called name in one of PATH's absolute folders, or "".
std::string findOnPath(const std::string& name, const std::string& path);
// The full path of the first Chromium-family browser on PATH, or "".
std::string chromiumBrowser(const std::string& path);

struct BrowserCommand {
  std::string program;            // full path
  std::vector<std::string> args;  // after the program's name
  bool operator==(const BrowserCommand&) const = default;
};

// What opening url starts, or nullopt when nothing may or can be started: no display named, the
// program runs as root (a browser would run as root, with root's profile, on the user's
// display), or neither a Chromium-family browser nor xdg-open is on PATH.
std::optional<BrowserCommand> browserCommand(const std::string& url, const DesktopEnv& env);

// Starts the browser and returns at once; a watcher reaps it when it ends. It gets no shell, no
// descriptor of this process (its standard streams are /dev/null) and no capability.
Status startBrowser(const BrowserCommand& command);

}  // namespace tv
