#pragma once
// The IP Helper functions, bound by name on first use rather than imported: the program must
// load where iphlpapi.dll lacks some of them (older Windows has no SetInterfaceDnsSettings, Wine
// none of the writes). Windows only.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <string>

#include "base/error.h"

namespace tv::iphlp {

// The function of iphlpapi.dll by that name, or nullptr when the system lacks it.
void* procAddress(const char* name);

// ERROR_PROC_NOT_FOUND with the name of the missing function.
Error missing(const char* name);
// The system's message for a Windows error code.
Error windowsError(DWORD code);

// A bound function; when missing, the error names it.
template <class F>
Result<F*> bind(const char* name) {
  if (void* p = procAddress(name)) return reinterpret_cast<F*>(p);
  return missing(name);
}

}  // namespace tv::iphlp
