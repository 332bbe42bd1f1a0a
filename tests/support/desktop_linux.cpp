/*
 * Builds a private desktop out of child processes and drives it through command line tools. The
 * constructor starts the X server, then the session bus, then what the options ask for, and waits
 * for the server and the bus to answer before it goes on. display_ is set once those two are up
 * and ok() reads it, so a later step that fails clears it again and leaves the reason in failure_.
 * Window queries run a tool through x() and parse its text; bus queries go through busCall().
 * Notification and tray queries read the output of children the constructor started, so they yield
 * nothing when that option was off.
 */
#include "support/desktop_linux.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "support/proc_util.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

// access() checks against the real user of the test process, not the user the desktop programs
// later run as.
bool installed(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace

// The program name setpriv is not in the list; callers give it separately. The order matters:
// setpriv stops reading options at "--", and env takes leading NAME=value words as variables and
// the first other word as the program. With env {"A=1"} and argv {"/usr/bin/dunst"} the tail is
// `/usr/bin/env -i A=1 /usr/bin/dunst`.
std::vector<std::string> asUser(const UserIds& u, const std::vector<std::string>& env,
                                const std::vector<std::string>& argv) {
  std::vector<std::string> a{"--reuid=" + std::to_string(u.uid),
                             "--regid=" + std::to_string(u.gid),
                             "--clear-groups",
                             "--",
                             "/usr/bin/env",
                             "-i"};
  a.insert(a.end(), env.begin(), env.end());
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
}

bool desktopToolsInstalled() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/xwininfo",
                        "/usr/bin/import", "/usr/bin/convert", "/usr/bin/openbox",
                        "/usr/bin/wmctrl", "/usr/bin/dbus-daemon", "/usr/bin/dbus-monitor",
                        "/usr/bin/dunst", "/usr/bin/gdbus", "/usr/bin/setpriv"}) {
    if (!installed(p)) return false;
  }
  return true;
}

DesktopSession::DesktopSession(const UserIds& user, std::string runtimeDir, DesktopOptions o)
    : user_(user), runtimeDir_(std::move(runtimeDir)) {
  // The bus daemon runs as the user and makes its socket in this folder, so the folder has to be
  // the user's before the bus starts. display_ is still empty here, so returning leaves ok()
  // false.
  if (!makeDirs(runtimeDir_) || ::chown(runtimeDir_.c_str(), user.uid, user.gid) != 0 ||
      ::chmod(runtimeDir_.c_str(), 0700) != 0) {
    return;
  }
  // -displayfd: the server takes the first display number nobody holds and tells it.
  // -noreset: by default the server resets whenever its last client leaves, and drops every
  // connection still in its handshake as it does. A probe (xprop) ending while the window manager
  // or the program connects then makes that one fail with "cannot open the display" (9 in 300
  // such pairs here; none with the flag).
  const std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x24";
  // The redirections apply from left to right: 3 becomes the pipe first, then stdout and stderr go
  // to /dev/null, so the display number is the only text that arrives. exec replaces the shell, so
  // the SIGTERM of the destructor reaches Xvfb itself.
  xserver_ = std::make_unique<Child>(
      "/bin/sh",
      std::vector<std::string>{"-c", "exec Xvfb -displayfd 3 -br -noreset -nolisten tcp -screen 0 " +
                                         screen + " 3>&1 >/dev/null 2>&1"});
  // Xvfb writes the number when it is ready for clients, so this wait is the readiness check too.
  // A line "5" becomes the display ":5".
  const auto number = xserver_->waitForLine("", 15s);
  if (!number || number->empty()) {
    failure_ = "no X server";
    return;
  }
  const std::string display = ":" + *number;

  // --nofork keeps the daemon as the child that the destructor signals. The address is fixed by
  // --address, so busAddress() can be computed without reading output; the printed copy only shows
  // that the daemon listens.
  bus_ = std::make_unique<Child>("/usr/bin/setpriv",
                                 asUser(user_, {"HOME=/nonexistent"},
                                        {"/usr/bin/dbus-daemon", "--session", "--nofork",
                                         "--print-address=1", "--address=" + busAddress()}));
  if (!bus_->waitForLine("unix:", 10s)) {
    failure_ = "no session bus: " + bus_->output();
    return;
  }
  display_ = display;  // env() needs it from here on

  if (o.windowManager) {
    // Ready once it names itself on the root window; a loaded machine (CI beside builds) was seen
    // to take longer than 15 s.
    wm_ = std::make_unique<Child>("/usr/bin/setpriv",
                                  asUser(user_, env(), {"/usr/bin/openbox", "--sm-disable"}));
    std::optional<int> ended;
    // Polling stops in two cases, when the window manager is ready or when its process has ended,
    // so a crash at the start does not cost the full 60 s. `up` is true in both; `ended` tells
    // them apart.
    const bool up = eventually(
        [&] {
          std::string out;
          if (x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 &&
              out.find("window id") != std::string::npos) {
            return true;
          }
          ended = wm_->wait(std::chrono::milliseconds(0));
          return ended.has_value();
        },
        60s);
    if (!up || ended) {
      failure_ = "the window manager did not start (" +
                 (ended ? "ended with " + std::to_string(*ended) : std::string("no answer in 60 s")) +
                 "): " + wm_->output();
      display_.clear();
    }
  }
  // ok() skips the later steps after a failed window manager, so failure_ keeps the first cause.
  if (o.notifications && ok()) {
    // Filters for Notify calls; its output is what waitForNotificationLine() and
    // notificationCalls() read.
    notifyMonitor_ = std::make_unique<Child>(
        "/usr/bin/setpriv", asUser(user_, env(),
                                   {"/usr/bin/dbus-monitor", "--address", busAddress(),
                                    "interface='org.freedesktop.Notifications',member='Notify'"}));
    notifier_ =
        std::make_unique<Child>("/usr/bin/setpriv", asUser(user_, env(), {"/usr/bin/dunst"}));
    // Ready once the service owns its name on the bus.
    const bool up = eventually(
        [&] {
          // gdbus prints the answer as a tuple, "(true,)" or "(false,)". A failed call gives "",
          // which counts as not yet.
          return busCall({"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                          "org.freedesktop.Notifications"})
                     .find("(true,)") != std::string::npos;
        },
        15s);
    if (!up) {
      failure_ = "the notification service did not start: " + notifier_->output();
      display_.clear();
    }
  }
  // The tray host has to print a "watching" line when it is ready; trayItem() reads its
  // "registered " lines afterwards.
  if (!o.trayHost.empty() && ok()) {
    tray_ = std::make_unique<Child>("/usr/bin/setpriv", asUser(user_, env(), {o.trayHost}));
    if (!tray_->waitForLine("watching", 10s)) {
      failure_ = "the tray host did not start: " + tray_->output();
      display_.clear();
    }
  }
}

DesktopSession::~DesktopSession() {
  // The clients first, the server last.
  tray_.reset();
  // Asked to end, so that the X server removes its socket and lock file.
  for (auto* c : {&tray_, &notifier_, &notifyMonitor_, &wm_, &bus_, &xserver_}) {
    // A child is null when its option was off or the constructor returned early.
    if (!*c) continue;
    (*c)->signal(SIGTERM);
    (*c)->wait(5s);
    // Destroyed whether or not it ended within the 5 s; the result of the wait is not looked at.
    c->reset();
  }
}

// asUser() starts from an empty environment, so whatever a program of the session needs has to be
// in this list.
std::vector<std::string> DesktopSession::env() const {
  return {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + runtimeDir_,
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress(), "PATH=/usr/local/bin:/usr/bin:/bin",
          // Xvfb has no GPU: WebKit draws without accelerated compositing there.
          "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1", "LANG=C.UTF-8",
          // No accessibility bus and no settings service: the session bus would start them, and
          // they would outlive the session.
          "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
}

// env sets DISPLAY for this one tool, so the environment of the test process stays as it is and
// several sessions can exist side by side.
int DesktopSession::x(const std::vector<std::string>& argv, std::string* out) const {
  std::vector<std::string> a{"/usr/bin/env", "DISPLAY=" + display_};
  a.insert(a.end(), argv.begin(), argv.end());
  return runProgram(a, "", out);
}

// Each round asks the window manager's list first and then searches the X server, which also works
// in a session without a window manager.
unsigned long DesktopSession::findWindow(const std::string& title, int limitMs) const {
  unsigned long found = 0;
  eventually(
      [&] {
        // The window manager's list carries the titles as UTF-8 (xdotool matches only Latin-1).
        std::string out;
        if (x({"wmctrl", "-l"}, &out) == 0) {
          std::istringstream in(out);
          for (std::string line; std::getline(in, line);) {
            // For "0x01400003  0 host My title" the three reads take id, desktop and host. getline
            // then gets " My title", so one leading space is removed and the spaces inside the
            // title are kept.
            std::istringstream fields(line);
            std::string id, desktop, host;
            fields >> id >> desktop >> host;
            std::string name;
            std::getline(fields, name);
            if (!name.empty() && name[0] == ' ') name.erase(0, 1);
            // wmctrl lists iconified windows too, hence the viewable() check. Its ids are
            // hexadecimal, while xdotool below prints decimal ones.
            if (name == title && viewable(std::strtoul(id.c_str(), nullptr, 16))) {
              found = std::strtoul(id.c_str(), nullptr, 16);
              return true;
            }
          }
        }
        out.clear();
        // The name is a regular expression; the anchors keep out windows whose title merely
        // contains the text.
        if (x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &out) != 0)
          return false;
        // Ids come one per line and strtoul stops at the first line break, so the first match
        // wins.
        found = std::strtoul(out.c_str(), nullptr, 10);
        return found != 0;
      },
      std::chrono::milliseconds(limitMs));
  return found;
}

// Reads the KEY=value lines of --shell: for "WIDTH=640" eq is 5 and the number starts at index 6.
// Other keys are ignored. When the tool fails, the defaults (-1, -1, 0, 0) come back.
DesktopSession::Geometry DesktopSession::geometry(unsigned long window) const {
  Geometry g;
  std::string out;
  if (x({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}, &out) != 0) return g;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    const int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.width = v;
    if (k == "HEIGHT") g.height = v;
  }
  return g;
}

std::string DesktopSession::property(unsigned long window, const std::string& name) const {
  std::string out;
  // xprop also exits with 0 for a property the window lacks and says "not found" in its output, so
  // the exit code alone is not enough.
  if (x({"xprop", "-id", std::to_string(window), name}, &out) != 0) return "";
  return out.find("not found") != std::string::npos ? "" : out;
}

// xwininfo reports IsUnviewable for a window that is mapped inside an unmapped parent; that counts
// as false here.
bool DesktopSession::viewable(unsigned long window) const {
  std::string out;
  return x({"xwininfo", "-id", std::to_string(window)}, &out) == 0 &&
         out.find("Map State: IsViewable") != std::string::npos;
}

// -i makes wmctrl take the argument as a window id instead of a title. True means the request went
// out, not that the window has closed.
bool DesktopSession::requestClose(unsigned long window) const {
  return x({"wmctrl", "-i", "-c", std::to_string(window)}) == 0;
}

// Captures the whole screen and crops afterwards, so g is in screen coordinates: 640x480 at 10,20
// becomes "640x480+10+20". With savePng the full screenshot stays for a later difference();
// without it the same shot.png is overwritten by each call.
std::optional<std::pair<double, double>> DesktopSession::regionStats(
    const Geometry& g, const std::string& savePng) const {
  const std::string png = savePng.empty() ? runtimeDir_ + "/shot.png" : savePng;
  if (x({"import", "-window", "root", "png:" + png}) != 0) return std::nullopt;
  std::string out;
  const std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                           std::to_string(g.x) + "+" + std::to_string(g.y);
  if (runProgram({"convert", png, "-crop", crop, "+repage", "-colorspace", "Gray", "-format",
                  "%[fx:mean] %[fx:standard_deviation]", "info:"},
                 "", &out) != 0) {
    return std::nullopt;
  }
  std::istringstream in(out);
  double mean = -1, sd = -1;
  // Two numbers are expected, such as "0.42 0.08"; with fewer the result is nullopt, so the -1
  // values never get out.
  if (!(in >> mean >> sd)) return std::nullopt;
  return std::make_pair(mean, sd);
}

// False at once, without waiting, when the session has no notification monitor.
bool DesktopSession::waitForNotificationLine(const std::string& prefix, int limitMs) {
  return notifyMonitor_ &&
         notifyMonitor_->waitForLine(prefix, std::chrono::milliseconds(limitMs)).has_value();
}

std::optional<std::pair<std::string, std::string>> DesktopSession::trayItem(int limitMs) {
  if (!tray_) return std::nullopt;
  const auto line = tray_->waitForLine("registered ", std::chrono::milliseconds(limitMs));
  if (!line) return std::nullopt;
  // "registered " has 11 characters, so "registered :1.7 /Item" splits into ":1.7" and "/Item".
  std::istringstream in(line->substr(11));
  std::string sender, path;
  in >> sender >> path;
  return std::make_pair(sender, path);
}

// env -i leaves gdbus without a bus address, so an argument that is exactly "--session" is
// replaced by the explicit one. A call that fails and a call that prints nothing both give "".
std::string DesktopSession::busCall(const std::vector<std::string>& gdbusArgs) const {
  std::vector<std::string> argv{"/usr/bin/setpriv",
                                "--reuid=" + std::to_string(user_.uid),
                                "--regid=" + std::to_string(user_.gid),
                                "--clear-groups",
                                "--",
                                "/usr/bin/env",
                                "-i",
                                "LANG=C.UTF-8",
                                "/usr/bin/gdbus"};
  argv.insert(argv.end(), gdbusArgs.begin(), gdbusArgs.end());
  for (auto& a : argv) {
    if (a == "--session") a = "--address=" + busAddress();
  }
  std::string out;
  return runProgram(argv, "", &out) == 0 ? out : "";
}

// Empty also when the session was opened without notifications.
std::string DesktopSession::notificationCalls() const {
  return notifyMonitor_ ? notifyMonitor_->output() : "";
}

}  // namespace tv::test

namespace tv::test {

// The composite holds the absolute difference of each pixel pair, so equal regions give 0.
// Cropping comes after it, which keeps g in the coordinates of the full screenshots.
std::optional<double> DesktopSession::difference(const std::string& pngA, const std::string& pngB,
                                                 const Geometry& g) const {
  std::string out;
  const std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                           std::to_string(g.x) + "+" + std::to_string(g.y);
  if (runProgram({"convert", pngA, pngB, "-compose", "difference", "-composite", "-crop", crop,
                  "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"},
                 "", &out) != 0) {
    return std::nullopt;
  }
  return std::strtod(out.c_str(), nullptr);
}

}  // namespace tv::test
