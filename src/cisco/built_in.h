#pragma once
// The built-in Cisco tunnel as the engine runs it: the sign-in and session of cisco/auth.h, then
// the tunnel on the machine's own adapter and IP configuration.
#include "engine/cisco_ops.h"

namespace tv {

CiscoOps builtInCiscoOps();

}  // namespace tv
