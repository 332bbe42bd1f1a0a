#include <string>

#include "logging/log.h"
#include "shell/browser_linux.h"
#include "shell/window.h"

namespace tv {

// No window of its own yet: a desktop gets the page in a browser, and a session without a
// display keeps serving headless.
bool runDedicatedWindow(const std::string& url) {
  const DesktopEnv env = currentDesktopEnv();
  if (hasDisplay(env) && env.root) {
    // A browser as root would run with root's rights and profile on the user's display.
    logf(
        "هشدار: برنامه با کاربر root اجرا شده است؛ پنجره و مرورگر باز نمی‌شود. نشانی برنامه: "
        "%s",
        url);
  }
  return false;
}

void dispatchUI(std::function<void()>) {}
void windowAction(const std::string&) {}

void openBrowser(const std::string& url) {
  const auto command = browserCommand(url, currentDesktopEnv());
  if (!command) return;
  if (Status st = startBrowser(*command); !st) {
    logf("هشدار: باز کردن مرورگر ناموفق: %v", st.error().message());
  }
}

}  // namespace tv
