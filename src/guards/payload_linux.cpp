#include "guards/payload.h"

namespace tv {

// Folders are hidden by their name on Linux; there is no attribute to set.
void hideDir(const std::string&) {}

// The tunnel uses /dev/net/tun on Linux; there is no driver DLL to put in place.
void wintunSetup() {}

const char* singBoxFileName() { return "sing-box"; }

}  // namespace tv
