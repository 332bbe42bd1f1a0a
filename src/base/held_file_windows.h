#pragma once
// Files an elevated program runs or loads, held so that nobody can change them in between.
// Windows only.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

// The file at path, once it holds exactly bytes (written there, with mode, when it does not),
// open so that nobody can write, rename or delete it while the handle lives: a program started
// or a library loaded from it meanwhile is those bytes and no others. The caller closes the
// handle.
Result<HANDLE> holdFileWith(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace tv
