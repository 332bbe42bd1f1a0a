#include <windows.h>

#include "base/embedded.h"
#include "base/win_text.h"
#include "base/workdir.h"
#include "engine/payload.h"

namespace tv {

// A build without the driver writes and loads nothing: a DLL found in the work folder that the
// program did not put there is never loaded into the elevated process.
void wintunSetup() {
  const auto dll = payloadFiles.find("wintunDLL");
  if (!dll) return;
  const std::string path = installWintun(workDir(), *dll);
  if (!path.empty()) (void)LoadLibraryW(widen(path).c_str());
}

const char* singBoxFileName() { return "sing-box.exe"; }

}  // namespace tv
