/*
 * Checks how the page gets opened in a browser on Linux: which program a PATH string leads to,
 * which command follows from a desktop environment, and how that command is started. The fixture
 * writes small shell scripts into a temporary folder, and each test passes folders below it as the
 * search path, so browsers installed on the machine play no part. Most checks only compare paths
 * and commands; one test really launches a script and reads back what it recorded.
 */
#include "shell/browser_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/fs.h"
#include "support/proc_util.h"
#include "support/test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
const std::string kURL = "http://127.0.0.1:8765/";

struct BrowserFallback : ::testing::Test {
  test::TempDir tmp;

  // A stand-in program at dir/name (dir below the test's folder).
  std::string program(const std::string& dir, const std::string& name, unsigned mode = 0755,
                      const std::string& body = "exit 0\n") {
    EXPECT_TRUE(makeDirs(tmp.file(dir)));
    const std::string path = tmp.file(dir + "/" + name);
    EXPECT_TRUE(writeFileAtomic(path, "#!/bin/sh\n" + body, mode).ok());
    // A mode given when a file is created is cut down by the umask (0755 under umask 077 becomes
    // 0700), so the exact bits are set here, whatever the write did.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  // Starts from a usable X desktop; a case then changes the one thing it is about. The expected
  // --user-data-dir is workDir with /web added.
  DesktopEnv desktop(const std::string& path) {
    DesktopEnv e;
    e.path = path;
    e.display = ":7";
    e.workDir = "/home/u/.config/Tarvelin";
    return e;
  }
};

TEST_F(BrowserFallback, ChoosesByNameOrderThenPathOrder) {
  const std::string a = tmp.file("a"), b = tmp.file("b"), c = tmp.file("c"), d = tmp.file("d");
  const std::string aChrome = program("a", "google-chrome");
  const std::string bChromium = program("b", "chromium");
  const std::string cChromium = program("c", "chromium");
  program("d", "chromium", 0644);                      // not executable
  ASSERT_TRUE(makeDirs(tmp.file("d/brave-browser")));  // a folder, not a program
  const std::string dVivaldi = program("d", "vivaldi");

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {a + ":" + b + ":" + c, bChromium},  // chromium before google-chrome, whatever the folder
      {c + ":" + b, cChromium},            // the same name: the first folder
      {a, aChrome},
      {d, dVivaldi},
      {"::" + d + ":", dVivaldi},
      {tmp.file("none"), ""},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(chromiumBrowser(k.path), k.want) << k.path;

  // A relative or empty entry (the current folder) is never searched.
  program(".", "chromium");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  // From this folder b, . and ./c each lead to an executable chromium, so an empty answer means
  // the entries were skipped, not that nothing was there.
  const std::string relative = chromiumBrowser("b:.:" + std::string("./c"));
  const std::string onlyCwd = findOnPath("chromium", ":");
  // The working folder belongs to the whole process, so it is put back before the results are
  // checked.
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(relative, "");
  EXPECT_EQ(onlyCwd, "");
}

TEST_F(BrowserFallback, CommandByDesktop) {
  const std::string chromium = program("b", "chromium");
  const std::string edge = program("e", "microsoft-edge");
  program("e", "vivaldi", 0644);
  const std::string opener = program("o", "xdg-open");
  const BrowserCommand app{
      chromium,
      {"--app=" + kURL, "--window-size=440,820", "--user-data-dir=/home/u/.config/Tarvelin/web"}};
  struct Case {
    std::string name;
    DesktopEnv env;
    std::optional<BrowserCommand> want;
  };
  DesktopEnv wayland = desktop(tmp.file("b"));
  wayland.display.clear();
  wayland.waylandDisplay = "wayland-0";
  // This path and the one for root hold both a browser and an opener, so getting no command can
  // only come from the missing display or the root flag.
  DesktopEnv noDisplay = desktop(tmp.file("b") + ":" + tmp.file("o"));
  noDisplay.display.clear();
  DesktopEnv root = desktop(tmp.file("b") + ":" + tmp.file("o"));
  root.root = true;
  // The chromium and edge cases put the folder of xdg-open first and still expect the browser: the
  // opener is used only when no browser is found, and it gets the bare URL without the window
  // options.
  const Case cases[] = {
      {"chromium", desktop(tmp.file("o") + ":" + tmp.file("b")), app},
      {"wayland only", wayland, app},
      {"edge", desktop(tmp.file("o") + ":" + tmp.file("e")),
       BrowserCommand{edge,
                      {"--app=" + kURL, "--window-size=440,820",
                       "--user-data-dir=/home/u/.config/Tarvelin/web"}}},
      {"no chromium", desktop(tmp.file("o")), BrowserCommand{opener, {kURL}}},
      {"nothing at all", desktop(tmp.file("e") + "x"), std::nullopt},
      {"no display", noDisplay, std::nullopt},
      {"root", root, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browserCommand(kURL, c.env), c.want) << c.name;
}

// The stand-in records its arguments and what it holds open; the program's own descriptors
// (the listening socket above all) must not reach it, even those opened without close-on-exec.
TEST_F(BrowserFallback, StartsWithoutShellOrDescriptorsAndReapsIt) {
  const std::string out = tmp.file("argv");
  // The rename comes last, after the descriptor list is complete, so once the argv file exists
  // both files can be read whole. In the list a pipe reads as pipe:[number] and a socket as
  // socket:[number].
  const std::string browser = program("b", "chromium", 0755,
                                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out +
                                          ".tmp'\n"
                                          "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" +
                                          out +
                                          ".fds'\n"
                                          "mv '" +
                                          out + ".tmp' '" + out + "'\n");
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // inheritable on purpose
  // No SOCK_CLOEXEC, so an ordinary fork and exec would pass it on. It need not be bound or
  // listening to show up in the list.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);

  const auto command = browserCommand(kURL, desktop(tmp.file("b")));
  ASSERT_TRUE(command);
  ASSERT_TRUE(startBrowser(*command).ok());
  ASSERT_TRUE(test::eventually([&] { return fileExists(out); }, 10s));
  // One argument per line, so an exact match also proves their number and order.
  EXPECT_EQ(test::slurp(out), "--app=" + kURL + "\n--window-size=440,820\n" +
                                  "--user-data-dir=/home/u/.config/Tarvelin/web\n");
  const std::string fds = test::slurp(out + ".fds");
  // The whole list is searched, standard input and output included: a pipe that the test itself
  // writes to must not be inherited either.
  EXPECT_EQ(fds.find("pipe:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  // No zombie stays behind once the stand-in has ended.
  EXPECT_TRUE(test::eventually([] { return test::childProcesses().empty(); }, 10s));
  ::close(leak[0]);
  ::close(leak[1]);
  ::close(sock);
}

TEST_F(BrowserFallback, StartErrorIsAnError) {
  // The folder "gone" is never made, so the program cannot be executed, and the caller has to
  // learn of it from the returned status.
  EXPECT_FALSE(startBrowser({tmp.file("gone/chromium"), {kURL}}).ok());
}

}  // namespace
}  // namespace tv
