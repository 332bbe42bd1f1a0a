#pragma once
// The two bypass rule sets, which ship inside the program and are written to the work folder at
// start for the proxy core's configuration to name.
#include <string>
#include <string_view>

namespace tv {

// The folder of the rule-set files: "rules" in the work folder.
std::string rulesDir();
// Writes data to path when the file is missing or its size differs; failures are ignored.
void writeRule(const std::string& path, std::string_view data);
// Writes "geosite-ir.srs" and "geoip-ir.srs" into rulesDir() (see writeRule).
void rulesSetup();

}  // namespace tv
