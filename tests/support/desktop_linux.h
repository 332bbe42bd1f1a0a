#pragma once
// A desktop session of the tests' own: an X server (Xvfb) on a display number no other test
// holds, and optionally a window manager, a session bus of the user at its runtime folder (where
// a program holding a file capability finds it), a notification service and a tray host. Every
// program of it ends with the object. Needs the packages of scripts/setup.sh.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/other_user.h"

namespace tv::test {

// True when the programs a session needs are installed.
bool desktopToolsInstalled();
// setpriv's arguments that run argv as the user, with exactly the variables in env.
std::vector<std::string> asUser(const UserIds& u, const std::vector<std::string>& env,
                                const std::vector<std::string>& argv);

struct DesktopOptions {
  int width = 1280;
  int height = 1024;
  bool windowManager = true;
  bool notifications = false;  // a notification daemon, the calls to it recorded
  std::string trayHost;        // a StatusNotifierWatcher program to run ("" for none)
};

class DesktopSession {
 public:
  // runtimeDir: the user's XDG_RUNTIME_DIR (made, the user's, mode 0700).
  DesktopSession(const UserIds& user, std::string runtimeDir, DesktopOptions options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ok() const { return !display_.empty(); }
  // What failed when !ok().
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }  // ":N"
  std::string busAddress() const { return "unix:path=" + runtimeDir_ + "/bus"; }
  // The environment of a program of the user in this session.
  std::vector<std::string> env() const;

  // Runs an X tool (xdotool, xprop, import, convert) against the display as the test's user;
  // its exit code, output into *out.
  int x(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  // A visible window with exactly this title, waiting up to limitMs; 0 when none.
  unsigned long findWindow(const std::string& title, int limitMs = 20000) const;
  struct Geometry {
    int x = -1, y = -1, width = 0, height = 0;
  };
  Geometry geometry(unsigned long window) const;
  // The value of a property of the window as xprop prints it ("" when unset).
  std::string property(unsigned long window, const std::string& name) const;
  // True when the window is mapped and not iconified.
  bool viewable(unsigned long window) const;
  // Asks the window manager to close the window (it sends WM_DELETE_WINDOW).
  bool requestClose(unsigned long window) const;
  // Mean and standard deviation (0..1) of the screen's pixels inside the rectangle.
  std::optional<std::pair<double, double>> regionStats(const Geometry& g,
                                                       const std::string& savePng = "") const;
  // The mean difference (0..1) of two screenshots inside the rectangle.
  std::optional<double> difference(const std::string& pngA, const std::string& pngB,
                                   const Geometry& g) const;

  // Waits for a line of the calls to the notification service as dbus-monitor prints them
  // (arguments as `   string "text"`); true when it came.
  bool waitForNotificationLine(const std::string& prefix, int limitMs = 10000);
  std::string notificationCalls() const;
  // The first item registered with the tray host: its bus name and object path.
  std::optional<std::pair<std::string, std::string>> trayItem(int limitMs = 15000);
  // gdbus with these arguments as the user on the session bus; its output, "" on failure.
  std::string busCall(const std::vector<std::string>& gdbusArgs) const;

 private:
  UserIds user_;
  std::string runtimeDir_;
  std::string display_;
  std::string failure_;
  std::unique_ptr<Child> xserver_, wm_, bus_, notifier_, notifyMonitor_, tray_;
};

}  // namespace tv::test
