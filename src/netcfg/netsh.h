#pragma once
// netsh.exe, the DNS fallback of Windows versions without per-interface DNS settings: the
// command lines fed to it and the reading of what it printed. Running it is Windows-only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "netcfg/ip.h"
#include "netcfg/types.h"

namespace tv {

// Clears the family's static DNS servers of interface index, then adds the family's servers.
std::vector<std::string> netshDNSCommands(AddressFamily family, std::uint32_t index,
                                          const std::vector<IPAddr>& servers);
// The commands and a final "exit", each line ended by CR LF: netsh's standard input.
std::string netshInput(const std::vector<std::string>& commands);
// The output without CR, prompts and the "no DNS servers" notice, trimmed.
std::string cleanNetshOutput(const std::string& output);
// The outcome of a run: processError is the failure to start or a non-zero exit, if any.
Status netshOutcome(const std::optional<Error>& processError, const std::string& rawOutput);
// Runs the system's netsh.exe, hidden, with the commands on its standard input (Windows only).
Status runNetsh(const std::vector<std::string>& commands);

}  // namespace tv
