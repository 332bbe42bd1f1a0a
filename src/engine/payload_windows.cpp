#include <windows.h>

#include "base/embedded.h"
#include "base/held_file_windows.h"
#include "base/win_text.h"
#include "engine/payload.h"

namespace tv {

// A build without the driver writes and loads nothing: a DLL found in the folder that the
// program did not put there is never loaded into the elevated process. The file is held from the
// check until it is loaded, so nothing can be swapped in between.
void wintunSetup() {
  const auto dll = payloadFiles.find("wintunDLL");
  if (!dll) return;
  const std::string path = installWintun(payloadDir(), *dll);
  if (path.empty()) return;
  auto held = holdFileWith(path, *dll, 0644);
  if (!held) return;
  // Its own imports come from the system folder only, never from the work folder beside it.
  (void)LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  CloseHandle(*held);
}

const char* singBoxFileName() { return "sing-box.exe"; }

}  // namespace tv
