// Launch at boot on Linux: an XDG autostart entry naming the running executable.
#include "base/fs.h"
#include "base/workdir.h"
#include "persist/prefs.h"

namespace tv {
namespace {

// Quoted as the desktop-entry rules want for an Exec argument.
std::string quoteExecArg(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void applyLaunchOnBoot(bool on) {
  const std::string config = userConfigDir();
  if (config.empty()) return;
  const std::string dir = joinPath(config, "autostart");
  const std::string file = joinPath(dir, "tarvelin.desktop");
  if (!on) {
    removeFile(file);
    return;
  }
  const std::string exe = ownExecutablePath();
  if (exe.empty() || !makeDirs(dir)) return;
  // A desktop entry escapes backslashes once more inside the value.
  std::string exec;
  for (char c : quoteExecArg(exe)) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tarvelin\n"
      "Exec=" + exec + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  (void)writeFileAtomic(file, entry);
}

}  // namespace tv
