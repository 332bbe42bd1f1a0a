#pragma once
// What the self-update does differently on each platform: the descriptor's and the files' names,
// the executable check, the private folder for downloads, replacing the running executable and
// starting its successor.
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tv {

// "win-version.json" on Windows, "linux-version.json" on Linux.
const char* descriptorName();
// The downloaded executable: "Tarvelin-<build>.exe" on Windows, "tarvelin-<build>" on Linux.
std::string newExeName(std::int64_t build);
// True when the file starts like an executable of this platform (PE on Windows, ELF on Linux).
bool isExecutableImage(const std::string& path);
// What that check looks for, as the update log names it: "PE" or "ELF".
const char* executableKind();
// Gives the checked executable the permissions of a program (0755 on Linux).
Status makeExecutable(const std::string& path);

// The folder for the update's downloads and the restart script, private to the user and made
// once per process.
Result<std::string> updateTempDir();

// Moves current to current + ".old" and puts a copy of fresh in its place; a failed copy is rolled
// back and returned.
Status swapFiles(const std::string& current, const std::string& fresh);
// Undoes swapFiles: current + ".old" back in current's place.
Status restoreOld(const std::string& current);
// Starts exe with "--updated <own pid>", detached: on Linux through a script that waits for this
// process to end (directRelaunch when the script can't be written), on Windows directly, since
// the new program waits for the old one itself and the elevated program runs no script.
void relaunchSelf(const std::string& exe);
// Starts exe without arguments, detached.
void directRelaunch(const std::string& exe);

// SHA-256 of the whole file as 64 lower-case hexadecimal digits.
Result<std::string> sha256File(const std::string& path);

}  // namespace tv
