#pragma once
// File helpers. Files of the work folder are replaced atomically: a temporary file in the same
// folder, then a rename, so a crash never leaves half a file behind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

Result<std::string> readFile(const std::string& path);
// Reads at most the last maxBytes bytes of a file.
Result<std::string> readFileTail(const std::string& path, std::uint64_t maxBytes);
std::optional<std::uint64_t> fileSize(const std::string& path);
bool fileExists(const std::string& path);
// Creates the folder with all missing parents; true when it exists afterwards.
bool makeDirs(const std::string& path);
// Writes data whole under path, replacing it atomically; the file gets the given permission
// bits (on platforms that have them).
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);
Status appendFile(const std::string& path, std::string_view data);
bool removeFile(const std::string& path);
std::string joinPath(const std::string& dir, std::string_view name);
std::string parentDir(const std::string& path);
// The running program's own executable; "" when it can't be determined.
std::string ownExecutablePath();

}  // namespace tv
