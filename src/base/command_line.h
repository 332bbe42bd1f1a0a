#pragma once
// Windows hands a program one command line, which the program splits into arguments itself.
// Kept apart from the process code so the quoting can be checked on every platform.
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged
// (blanks, tabs, double quotes and backslashes before a quote included).
std::string quoteWindowsArgument(std::string_view arg);
// The program's path and the arguments as one command line, each quoted where needed.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace tv
