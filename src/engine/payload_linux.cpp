#include "engine/payload.h"

namespace tv {

// The tunnel uses /dev/net/tun on Linux; there is no driver DLL to put in place.
void wintunSetup() {}

const char* singBoxFileName() { return "sing-box"; }

}  // namespace tv
