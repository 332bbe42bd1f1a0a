#pragma once
// Helpers of the Windows tests (built for Windows only).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tv::test {

// The path of a program built beside the test program (the helper child, the stand-in core).
std::string besideTests(const std::string& exeName);
// True under Wine: a test names what Wine does not implement instead of failing on it.
bool runningUnderWine();
// Whether a console control event reaches a child that has a console of its own, as the engine
// starts the proxy core, asked of the system directly by two helper processes (not through the
// program's own sending): Windows delivers it; Wine 8 fails GenerateConsoleCtrlEvent on a console
// joined with AttachConsole (ERROR_INVALID_HANDLE).
bool consoleBreakReachesAChild();
// Polls pred until it holds or the time is up.
bool eventuallyTrue(const std::function<bool()>& pred, std::chrono::milliseconds limit);
// A command line split the way programs read theirs (CommandLineToArgvW).
std::vector<std::wstring> commandLineArgs(const std::wstring& line);

}  // namespace tv::test
