#pragma once
// Payloads that ship inside the program and are written to the work folder at start: the proxy
// core, the wintun driver (Windows) and the two bypass rule sets.
#include <optional>
#include <string>
#include <string_view>

namespace tv {

std::string rulesDir();
// Marks the folder hidden where the platform has such an attribute; failures are ignored.
void hideDir(const std::string& path);
// Writes data to path when the file is missing or its size differs; failures are ignored.
void writeRule(const std::string& path, std::string_view data);
void wintunSetup();
// Extracts the embedded proxy core into the work folder (see installSingBox) and hides the
// folder. Returns the core's path, also after a failure; singBoxPath returns it from then on.
std::string singBoxSetup();
// Writes "geosite-ir.srs" and "geoip-ir.srs" into rulesDir() (see writeRule).
void rulesSetup();
// Where the engine finds the proxy core: the path singBoxSetup returned, else the fall-backs of
// singBoxPathFrom next to the running executable.
std::string singBoxPath();

// The proxy core's file name on this platform.
const char* singBoxFileName();

// The core's path in dir. When gz is given and the file is missing or the low 32 bits of its
// size differ from the size in the gzip trailer, the image is decompressed in memory and
// written atomically (executable); a broken image writes nothing. Creates dir.
std::string installSingBox(const std::string& dir, std::optional<std::string_view> gz);
// singBoxExe when set; otherwise exeDir/bin/<name> when it exists, else exeDir/<name> when it
// exists, else the relative bin/<name>. An empty exeDir (unknown) skips the two checks.
std::string singBoxPathFrom(const std::string& singBoxExe, const std::string& exeDir);

}  // namespace tv
