#pragma once
// A split-tunnel entry of the tunnel's reply headers as an IP prefix.
#include <string_view>

#include "netcfg/ip.h"

namespace tv {

// "address/length", the length as one or two digits or as a netmask (cisco::maskPrefixLen); the
// prefix with its host bits cleared, or the invalid prefix.
IPPrefix parseCSTPNet(std::string_view text);

}  // namespace tv
