#pragma once
// Helpers of the Windows tests (built for Windows only).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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
// The command line a browser stand-in recorded (UTF-16) at `record`, or nothing while the file
// cannot be opened. The stand-in renames it into place, and until the handle of that rename (with
// delete access) is closed the system refuses a reader that does not share delete access, as the C
// runtime's does not.
std::optional<std::wstring> recordedCommandLine(const std::filesystem::path& record);
// A command line split the way programs read theirs (CommandLineToArgvW).
std::vector<std::wstring> commandLineArgs(const std::wstring& line);

}  // namespace tv::test
