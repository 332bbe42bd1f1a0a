#pragma once
// Payloads that ship inside the program and are written to the work folder at start.
#include <string>
#include <string_view>

namespace tv {

std::string rulesDir();
void hideDir(const std::string& path);
// Writes data to path when the file is missing or its size differs; failures are ignored.
void writeRule(const std::string& path, std::string_view data);
void wintunSetup();
// Extracts the proxy core; returns its path (also after a failure).
std::string singBoxSetup();
// Where the engine finds the proxy core; asked at every start of the core.
std::string singBoxPath();
void rulesSetup();

}  // namespace tv
