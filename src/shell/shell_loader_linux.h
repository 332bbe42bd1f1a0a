#pragma once
// Loads the desktop shell module from beside the executable.
#include <string>

#include "base/error.h"
#include "shell/shell_module_linux.h"

namespace tv {

// The module's file name, beside the executable.
inline constexpr const char* shellModuleName = "libtarvelin-shell.so";

// Loads the module at path. The program may hold CAP_NET_ADMIN, so it loads only a file that
// nobody but root and the user can have written: a regular file owned by one of them, neither
// it nor its folder writable by group or others, the folder owned by one of them too. What is
// loaded is the very file checked (through its open descriptor). Loaded modules stay loaded.
Result<const TvShellModule*> loadShellModule(const std::string& path);

}  // namespace tv
