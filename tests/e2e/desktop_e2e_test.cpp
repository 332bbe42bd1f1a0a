// tarvelin-dev on a Linux desktop, run by an ordinary user holding the file capability the build
// grants (so the C library and GLib run it in secure mode): the browser fallback, and the window
// of the shell module in an X session of the test's own.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "base/fs.h"
#include "support/built.h"
#include "support/desktop_linux.h"
#include "support/fake_service.h"
#include "support/netns.h"
#include "support/proc_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
const std::string kURL = "http://127.0.0.1:8765/";

struct DesktopE2E : ::testing::Test {
  test::UserIds user = test::nobodyUser();
  test::AppHome app;
  test::TempDir bin;  // stand-in browsers
  std::string record = app.home.file("opened");

  void SetUp() override {
    ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
    // The web engine's processes outlive a killed program for a moment: they come to this
    // process, which reaps them and sees that none stays.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    app.caller = user;
    ASSERT_EQ(chown(app.home.path().c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  }
  void TearDown() override {
    // Nothing of the run stays behind.
    const bool gone = test::eventually(
        [] {
          while (waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          return test::childProcesses().empty();
        },
        15s);
    EXPECT_TRUE(gone) << "left behind: " << test::childProcesses().size() << " processes";
    for (long pid : test::childProcesses()) kill(static_cast<pid_t>(pid), SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // A stand-in browser that records its arguments, one per line, and ends.
  void standIn(const std::string& name) {
    const std::string path = bin.file(name);
    ASSERT_TRUE(writeFileAtomic(path,
                                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                    record + ".tmp'\n/bin/mv '" + record + ".tmp' '" + record +
                                    "'\n",
                                0755)
                    .ok());
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // The program as the user, with the environment a desktop login gives.
  std::unique_ptr<test::Child> startAsUser(const std::vector<std::string>& extraEnv,
                                           const std::string& exe = test::devBin()) {
    std::vector<std::string> env = app.env();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto c = std::make_unique<test::Child>("/usr/bin/setpriv", test::asUser(user, env, {exe}));
    EXPECT_TRUE(c->waitForLine("Tarvelin is running", 10s)) << c->output();
    return c;
  }
  std::string opened() { return fileExists(record) ? test::slurp(record) : ""; }
};

const std::string appArgs(const test::AppHome& app) {
  return "--app=" + kURL +
         "\n--window-size=440,820\n--user-data-dir=" + app.home.file("config/Tarvelin/web") + "\n";
}

// Without a window of its own the program shows its page in a browser, or, with no display
// named, serves headless as before.
TEST_F(DesktopE2E, BrowserFallbackByDesktop) {
  standIn("chromium");
  standIn("xdg-open");
  test::TempDir openerOnly;
  ASSERT_EQ(chmod(openerOnly.path().c_str(), 0755), 0);
  ASSERT_EQ(symlink(bin.file("xdg-open").c_str(), openerOnly.file("xdg-open").c_str()), 0);

  // The display named here can't be opened: no X server has that number.
  const std::string deadDisplay = "DISPLAY=:" + std::to_string(60000 + getpid() % 5000);
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string want;  // what the browser receives; "" for nothing started
  } cases[] = {
      {"display that can't be opened", {deadDisplay, "PATH=" + bin.path()}, appArgs(app)},
      {"Wayland only, no browser",
       {"WAYLAND_DISPLAY=wayland-99", "PATH=" + openerOnly.path()},
       kURL + "\n"},
      {"no display named", {"PATH=" + bin.path()}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeFile(record);
    auto prog = startAsUser(c.env);
    if (c.want.empty()) {
      std::this_thread::sleep_for(1500ms);  // long enough for a browser to have been started
      EXPECT_EQ(opened(), "");
    } else {
      EXPECT_TRUE(test::eventually([&] { return fileExists(record); }, 20s)) << test::slurp(record);
      EXPECT_EQ(opened(), c.want);
    }
    EXPECT_EQ(app.call("GET", "/api/status")["version"], "1.0.0");  // still serving
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(10s), 0) << prog->output();
  }
}

// The shell module missing at run time, or one that anybody could have replaced: the program
// does not load it and falls back to the browser.
TEST_F(DesktopE2E, NoTrustedShellModuleFallsBackToTheBrowser) {
  standIn("chromium");
  const auto image = readFile(test::devBin());
  ASSERT_TRUE(image);
  const std::string exe = bin.file("tarvelin-dev");
  ASSERT_TRUE(writeFileAtomic(exe, *image, 0755).ok());
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  struct Case {
    std::string name;
    bool module;  // a copy of the module beside the program, writable by everyone
  } cases[] = {{"no module", false}, {"module writable by others", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeFile(record);
    const std::string module = bin.file("libtarvelin-shell.so");
    if (c.module) {
      ASSERT_TRUE(writeFileAtomic(module, "not loaded anyway", 0666).ok());
      ASSERT_EQ(chmod(module.c_str(), 0666), 0);
    }
    auto prog = startAsUser({"DISPLAY=:1", "PATH=" + bin.path()}, exe);
    EXPECT_TRUE(test::eventually([&] { return fileExists(record); }, 20s));
    EXPECT_EQ(opened(), appArgs(app));
    EXPECT_NE(app.logText().find("WebKitGTK در دسترس نبود؛ بازگشت به مرورگر: " + module + ": "),
              std::string::npos)
        << app.logText();
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(10s), 0);
    removeFile(module);
  }
}

// As root nothing is shown: neither a window nor a browser would run as the user.
TEST_F(DesktopE2E, AsRootOpensNothing) {
  standIn("chromium");
  auto prog = std::make_unique<test::Child>(
      test::devBin(), std::vector<std::string>{},
      std::vector<std::string>{
          "HOME=" + app.home.path(), "XDG_CONFIG_HOME=" + app.home.file("config"),
          "XDG_STATE_HOME=" + app.home.file("state"), "DISPLAY=:1", "PATH=" + bin.path()});
  ASSERT_TRUE(prog->waitForLine("Tarvelin is running", 10s)) << prog->output();
  test::AppHome asRoot;
  EXPECT_TRUE(test::eventually(
      [&] {
        return asRoot.logText().find("هشدار: برنامه با کاربر root اجرا شده است") !=
               std::string::npos;
      },
      10s))
      << asRoot.logText();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(opened(), "");
  prog->signal(SIGTERM);
  EXPECT_EQ(prog->wait(10s), 0);
}

// The window of the shell module in an X session of the test's own, with a window manager.
struct WindowE2E : DesktopE2E {
  std::unique_ptr<test::DesktopSession> desk;
  std::unique_ptr<test::Child> prog;
  unsigned long win = 0;

  void SetUp() override {
    DesktopE2E::SetUp();
    if (HasFatalFailure()) return;
    TV_NEEDS(test::desktopToolsInstalled(), "the desktop test tools (scripts/setup.sh)");
    TV_NEEDS(fileExists(test::shellModule()), "the shell module (the GTK development packages)");
  }
  void TearDown() override {
    prog.reset();
    desk.reset();
    DesktopE2E::TearDown();
  }
  void startDesktop(test::DesktopOptions o = {}) {
    desk = std::make_unique<test::DesktopSession>(user, app.home.file("run"), o);
    ASSERT_TRUE(desk->ok()) << desk->failure();
  }
  // A session with a tray host and a notification service.
  void startDesktopWithTray() {
    test::DesktopOptions o;
    o.notifications = true;
    o.trayHost = test::sniWatcher();
    startDesktop(o);
  }
  // The program with its window shown.
  void startWindow() {
    std::vector<std::string> env = desk->env();
    env.push_back("PATH=" + bin.path());  // no browser: a fallback would show nothing
    prog = startAsUser(env);
    win = desk->findWindow("Tarvelin");
    ASSERT_NE(win, 0u) << prog->output() << app.logText();
  }
  // The page has painted more than the plain splash: text and shapes in the window.
  bool pagePainted() {
    return test::eventually(
        [&] {
          const auto st = desk->regionStats(desk->geometry(win));
          return st && st->second > 0.03;
        },
        30s);
  }
  std::string log() { return app.logText(); }
};

TEST_F(WindowE2E, ShowsThePageUndecoratedCentredAtItsSize) {
  struct Case {
    int screenW, screenH;
    int w, h;
  } cases[] = {{1280, 1024, 400, 700}, {1024, 600, 400, 576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenW) + "x" + std::to_string(c.screenH));
    test::DesktopOptions o;
    o.width = c.screenW;
    o.height = c.screenH;
    startDesktop(o);
    if (HasFatalFailure()) return;
    startWindow();
    if (HasFatalFailure()) return;
    // The window manager places the window a moment after it is shown (later under load).
    test::DesktopSession::Geometry g;
    test::eventually(
        [&] {
          g = desk->geometry(win);
          return g.width == c.w && g.height == c.h && std::abs(g.x - (c.screenW - c.w) / 2) <= 2 &&
                 std::abs(g.y - (c.screenH - c.h) / 2) <= 2;
        },
        10s);
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    EXPECT_NEAR(g.x, (c.screenW - c.w) / 2, 2);
    EXPECT_NEAR(g.y, (c.screenH - c.h) / 2, 2);
    // No title bar or border from the window manager: the page draws its own.
    EXPECT_NE(desk->property(win, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos)
        << desk->property(win, "_MOTIF_WM_HINTS");
    EXPECT_NE(desk->property(win, "_NET_WM_ICON").find("_NET_WM_ICON(CARDINAL)"),
              std::string::npos);
    EXPECT_TRUE(pagePainted()) << log();
    // The page's own mark of its first content painted reaches the log, timed from the start.
    const std::regex mark("صفحه ([0-9]+) میلی‌ثانیه پس از شروع برنامه در پنجره نقش بست");
    std::smatch m;
    std::string text;
    EXPECT_TRUE(test::eventually([&] { return std::regex_search(text = log(), m, mark); }, 10s))
        << text;
    if (!m.empty()) {
      EXPECT_GT(std::stol(m[1]), 0);
      EXPECT_LT(std::stol(m[1]), 60000);
    }
    // Outside the window the screen stays the server's black.
    const auto outside = desk->regionStats({0, 0, std::max(1, g.x - 1), 50});
    ASSERT_TRUE(outside);
    EXPECT_LT(outside->first, 0.01);
    app.call("POST", "/api/window/quit");
    EXPECT_EQ(prog->wait(15s), 0) << prog->output();
    prog.reset();
    desk.reset();
  }
}

// Before the page answers its first status request (its splash lasts 1.4 s) a close asks
// natively; Cancel keeps the window, Yes keeps the program (minimised: the session has no tray),
// No quits it. A fresh start for each answer, so that the page is not alive yet.
TEST_F(WindowE2E, CloseBeforeThePageIsAliveAsksNatively) {
  startDesktop();
  if (HasFatalFailure()) return;
  struct Step {
    std::vector<std::string> keys;
    bool keepsRunning;
    bool viewable;
  } steps[] = {
      {{"Escape"}, true, true}, {{"Return"}, true, false}, {{"Tab", "Return"}, false, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.keys.back());
    startWindow();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desk->requestClose(win));
    const unsigned long dialog = desk->findWindow("بستن Tarvelin", 10000);
    ASSERT_NE(dialog, 0u) << log();
    std::vector<std::string> keys{"xdotool", "windowactivate", "--sync", std::to_string(dialog),
                                  "key"};
    keys.insert(keys.end(), s.keys.begin(), s.keys.end());
    ASSERT_EQ(desk->x(keys), 0);
    ASSERT_TRUE(test::eventually([&] { return desk->findWindow("بستن Tarvelin", 100) == 0; }, 10s));
    if (!s.keepsRunning) {
      EXPECT_EQ(prog->wait(15s), 0) << prog->output();
      continue;
    }
    EXPECT_FALSE(prog->wait(300ms).has_value());
    EXPECT_TRUE(test::eventually([&] { return desk->viewable(win) == s.viewable; }, 10s));
    if (!s.viewable) {
      EXPECT_NE(log().find("هشدار: میزبان سینی سیستم در دسترس نیست؛ پنجره به جای پنهان شدن کوچک "
                           "می‌شود"),
                std::string::npos)
          << log();
    }
    app.call("POST", "/api/window/quit");
    EXPECT_EQ(prog->wait(15s), 0) << prog->output();
  }
}

// Once the page is alive a close goes to the page's own dialog: no native question, and the
// page dims behind its dialog.
TEST_F(WindowE2E, CloseAfterThePageIsAliveGoesToThePage) {
  startDesktop();
  if (HasFatalFailure()) return;
  startWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pagePainted());
  const auto g = desk->geometry(win);
  const std::string before = app.home.file("before.png"), after = app.home.file("after.png");
  // The page is alive once it has asked for its status, after its splash (1.4 s). A close before
  // that is asked natively, as it should be (the test above); a slow machine gets there late, so
  // such a question is cancelled and the close tried again.
  bool toThePage = false;
  for (int attempt = 0; attempt < 8 && !toThePage; ++attempt) {
    std::this_thread::sleep_for(attempt == 0 ? 3s : 1s);
    ASSERT_TRUE(desk->regionStats(g, before));
    ASSERT_TRUE(desk->requestClose(win));
    const unsigned long dialog = desk->findWindow("بستن Tarvelin", 3000);
    toThePage = dialog == 0;
    if (toThePage) break;
    ASSERT_EQ(desk->x({"xdotool", "windowactivate", "--sync", std::to_string(dialog), "key", "Escape"}), 0);
    ASSERT_TRUE(test::eventually([&] { return desk->findWindow("بستن Tarvelin", 100) == 0; }, 10s));
  }
  ASSERT_TRUE(toThePage) << "every close was asked natively: the page never became alive";
  EXPECT_TRUE(desk->viewable(win));
  // The page's dialog darkens the page behind it: most of the window changes.
  const bool changed = test::eventually(
      [&] {
        const auto d =
            desk->regionStats(g, after) ? desk->difference(before, after, g) : std::nullopt;
        return d && *d > 0.03;
      },
      10s);
  EXPECT_TRUE(changed) << "the page's close dialog did not show";
  EXPECT_FALSE(prog->wait(100ms).has_value());
  app.call("POST", "/api/window/quit");
  EXPECT_EQ(prog->wait(15s), 0) << prog->output();
}

// The page's window buttons and a second start of the program.
TEST_F(WindowE2E, MinimiseShowDragAndQuit) {
  startDesktop();
  if (HasFatalFailure()) return;
  startWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pagePainted());

  app.call("POST", "/api/window/min");
  EXPECT_TRUE(test::eventually([&] { return !desk->viewable(win); }, 10s));
  EXPECT_NE(desk->property(win, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);
  // A second start finds the first and asks it to show its window, then ends.
  std::vector<std::string> env = desk->env();
  env.push_back("PATH=" + bin.path());
  std::vector<std::string> argv{"--reuid=" + std::to_string(user.uid),
                                "--regid=" + std::to_string(user.gid),
                                "--clear-groups",
                                "--",
                                "/usr/bin/env",
                                "-i"};
  for (const auto& e : app.env()) argv.push_back(e);
  for (const auto& e : env) argv.push_back(e);
  argv.push_back(test::devBin());
  test::Child second("/usr/bin/setpriv", argv);
  EXPECT_EQ(second.wait(10s), 0) << second.output();
  EXPECT_TRUE(test::eventually([&] { return desk->viewable(win); }, 10s));

  // "minimize" hides to the tray; without a tray host it minimises and says why.
  app.call("POST", "/api/window/minimize");
  EXPECT_TRUE(test::eventually([&] { return !desk->viewable(win); }, 10s));
  EXPECT_NE(log().find("هشدار: میزبان سینی سیستم در دسترس نیست"), std::string::npos) << log();
  app.call("POST", "/api/window/show");
  EXPECT_TRUE(test::eventually([&] { return desk->viewable(win); }, 10s));

  // A press on the page's title bar (not on its buttons): the page asks for the drag and the
  // pointer moves the window until the button is released.
  const auto g0 = desk->geometry(win);
  ASSERT_EQ(desk->x({"xdotool", "mousemove", std::to_string(g0.x + 150), std::to_string(g0.y + 15),
                     "mousedown", "1"}),
            0);
  std::this_thread::sleep_for(800ms);  // the page's request reaches the program
  for (int step = 1; step <= 4; ++step) {
    ASSERT_EQ(desk->x({"xdotool", "mousemove", std::to_string(g0.x + 150 + 40 * step),
                       std::to_string(g0.y + 15 + 20 * step)}),
              0);
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_EQ(desk->x({"xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto g = desk->geometry(win);
        return g.x >= g0.x + 120 && g.y >= g0.y + 60;
      },
      5s))
      << desk->geometry(win).x << "," << desk->geometry(win).y;

  app.call("POST", "/api/window/quit");
  EXPECT_EQ(prog->wait(15s), 0) << prog->output();
}

// While connected: hiding to the tray says to which server, and quitting ends the connection
// first: the core is asked to end and closes before the program does, so that nothing of the
// connection outlives it.
TEST_F(WindowE2E, ConnectedHideNamesTheServerAndQuitEndsTheConnectionFirst) {
  TV_NEEDS(!test::sniWatcher().empty(), "the tray host stand-in");
  const test::TestCA& ca = test::processCA();  // before any thread of the test starts
  test::FakeService service(ca);
  service.links = {
      "vless://0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e@127.0.0.1:9442?security=tls&sni=a.example#Frankfurt"};
  startDesktopWithTray();
  if (HasFatalFailure()) return;
  startWindow();
  if (HasFatalFailure()) return;
  int status = 0;
  app.call("POST", "/api/login", Json({{"username", "ali"}, {"password", service.pass}}).dump(),
           &status);
  ASSERT_EQ(status, 200);
  const Json r = app.call("POST", "/api/connect", R"({"id":"v2ray-0"})", &status);
  ASSERT_EQ(status, 200) << r;
  ASSERT_EQ(r["connected"], true) << r;
  const auto boxLog = [&] { return test::slurp(app.workFile("box.log")); };
  ASSERT_TRUE(test::eventually([&] { return boxLog().find("started\n") != std::string::npos; }, 5s))
      << boxLog();

  ASSERT_TRUE(desk->trayItem()) << log();
  const std::string server = app.call("GET", "/api/status")["server"].get<std::string>();
  ASSERT_NE(server, "");
  app.call("POST", "/api/window/minimize");
  EXPECT_TRUE(test::eventually([&] { return !desk->viewable(win); }, 10s));
  EXPECT_TRUE(desk->waitForNotificationLine("   string \"Tarvelin — متصل\""))
      << desk->notificationCalls();
  EXPECT_NE(desk->notificationCalls().find("متصل به «" + server + "» — برنامه در پسزمینه اجرا "
                                           "میشود."),
            std::string::npos)
      << desk->notificationCalls();

  app.call("POST", "/api/window/quit");
  EXPECT_EQ(prog->wait(15s), 0) << prog->output();
  const std::string out = boxLog();
  EXPECT_NE(out.find("SIGTERM received, closing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("closed\n"), std::string::npos) << out;
}

// Ended from outside (a logout sends SIGTERM) while the window is open: the window closes and
// the program ends as on quit.
TEST_F(WindowE2E, TerminationSignalEndsTheWindow) {
  startDesktop();
  if (HasFatalFailure()) return;
  startWindow();
  if (HasFatalFailure()) return;
  prog->signal(SIGTERM);
  EXPECT_EQ(prog->wait(15s), 0) << prog->output();
}

// With a tray host and a notification service: the icon registers with its menu, hiding goes
// to the tray with the notification, and each menu entry does its action.
TEST_F(WindowE2E, TrayMenuAndNotifications) {
  TV_NEEDS(!test::sniWatcher().empty(), "the tray host stand-in");
  startDesktopWithTray();
  if (HasFatalFailure()) return;
  startWindow();
  if (HasFatalFailure()) return;
  const auto item = desk->trayItem();
  ASSERT_TRUE(item) << log();
  const auto& [sender, itemPath] = *item;
  const std::string menuProp =
      desk->busCall({"call", "--session", "--dest", sender, "--object-path", itemPath, "--method",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
  const auto q1 = menuProp.find('\''), q2 = menuProp.rfind('\'');
  ASSERT_TRUE(q1 != std::string::npos && q2 > q1) << menuProp;
  const std::string menuPath = menuProp.substr(q1 + 1, q2 - q1 - 1);
  const std::string layout =
      desk->busCall({"call", "--session", "--dest", sender, "--object-path", menuPath, "--method",
                     "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label', 'type']"});
  // The three entries in order, separators between them; their ids for the clicks.
  std::vector<std::pair<int, std::string>> entries;
  for (std::size_t at = 0; (at = layout.find("<(", at)) != std::string::npos; at += 2) {
    const int id = std::atoi(layout.c_str() + at + 2);
    const auto close = layout.find(")>", at);
    const std::string props = layout.substr(at, close - at);
    const auto l = props.find("'label': <'");
    if (l != std::string::npos) {
      entries.emplace_back(id, props.substr(l + 11, props.find("'>", l + 11) - l - 11));
    } else if (props.find("'separator'") != std::string::npos) {
      entries.emplace_back(id, "-");
    }
  }
  std::vector<std::string> labels;
  for (const auto& e : entries) labels.push_back(e.second);
  ASSERT_EQ(labels, (std::vector<std::string>{"نمایش Tarvelin", "-", "قطع اتصال", "-", "خروج"}))
      << layout;
  const auto click = [&](int entry) {
    desk->busCall({"call", "--session", "--dest", sender, "--object-path", menuPath, "--method",
                   "com.canonical.dbusmenu.Event", "--", std::to_string(entries[entry].first),
                   "clicked", "<''>", "0"});
  };
  const std::string hiddenText =
      "   string \"برنامه در پسزمینه (تری) اجرا میشود. برای باز کردن، روی این آیکون دوبار کلیک "
      "کنید.\"";

  // The page's "minimise to the tray": hidden, not minimised, and the notification says so.
  app.call("POST", "/api/window/minimize");
  EXPECT_TRUE(test::eventually([&] { return !desk->viewable(win); }, 10s));
  EXPECT_EQ(desk->property(win, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);
  EXPECT_TRUE(desk->waitForNotificationLine(hiddenText)) << desk->notificationCalls();
  EXPECT_NE(desk->notificationCalls().find("   string \"Tarvelin\"\n   uint32 0\n"),
            std::string::npos)
      << desk->notificationCalls();

  click(0);  // "نمایش Tarvelin"
  EXPECT_TRUE(test::eventually([&] { return desk->viewable(win); }, 10s));

  // The system's minimise (the taskbar's, the window manager's) hides to the tray as well.
  const std::size_t before = desk->notificationCalls().size();
  ASSERT_EQ(desk->x({"xdotool", "windowminimize", std::to_string(win)}), 0);
  EXPECT_TRUE(test::eventually(
      [&] {
        desk->waitForNotificationLine("\x01", 100);  // reads what has come
        return desk->notificationCalls().find(hiddenText, before) != std::string::npos;
      },
      10s))
      << desk->notificationCalls();
  click(0);
  EXPECT_TRUE(test::eventually([&] { return desk->viewable(win); }, 10s));

  click(2);  // "قطع اتصال": nothing is connected; the window stays as it is
  EXPECT_FALSE(prog->wait(1s).has_value());
  EXPECT_TRUE(desk->viewable(win));

  click(4);  // "خروج"
  EXPECT_EQ(prog->wait(15s), 0) << prog->output();
}

}  // namespace
}  // namespace tv
