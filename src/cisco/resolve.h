#pragma once
// Name resolution through the system's resolver.
#include <string>

#include "netcfg/ip.h"

namespace tv {

// The first IPv4 address the resolver gives for the name; the invalid address when there is none.
IPAddr firstIPv4Of(const std::string& name);

}  // namespace tv
