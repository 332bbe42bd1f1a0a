#pragma once
// Payloads of the connections that ship inside the program and are written to the work folder at
// start: the proxy core and the wintun driver (Windows).
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// Where the payloads go: the folder only administrators can change (adminOnlyDir) where there is
// one, else the work folder.
std::string payloadDir();
// Puts the embedded wintun driver into payloadDir() (see installWintun) and loads it there, so
// that the tunnel, which loads "wintun.dll" by name, finds it. Failures are silent.
void wintunSetup();
// Extracts the embedded proxy core into payloadDir() (see installSingBox) and hides the work
// folder. Returns the core's path, also after a failure; singBoxPath returns it from then on.
std::string singBoxSetup();
// Where the engine finds the proxy core: the path singBoxSetup returned, else the fall-backs of
// singBoxPathFrom next to the running executable.
std::string singBoxPath();

// The proxy core this program carries, unpacked; nullopt when it carries none (or a broken one).
std::optional<std::string> singBoxImage();

// The proxy core's file name on this platform.
const char* singBoxFileName();

// The core's path in dir. When gz is given and the file is missing or the low 32 bits of its
// size differ from the size in the gzip trailer, the image is decompressed in memory and
// written atomically (executable); a broken image writes nothing. Creates dir.
std::string installSingBox(const std::string& dir, std::optional<std::string_view> gz);
// The driver DLL's path in dir ("wintun.dll"), written there (creating dir) unless the file
// already holds exactly dll. The program runs elevated and loads this file, so a file of the
// right size but other content, planted by anyone who can write the folder, is replaced. Empty
// when the driver could not be written.
std::string installWintun(const std::string& dir, std::string_view dll);
// singBoxExe when set; otherwise exeDir/bin/<name> when it exists, else exeDir/<name> when it
// exists, else the relative bin/<name>. An empty exeDir (unknown) skips the two checks.
std::string singBoxPathFrom(const std::string& singBoxExe, const std::string& exeDir);

}  // namespace tv
