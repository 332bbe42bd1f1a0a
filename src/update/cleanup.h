#pragma once

namespace tv {

// Removes what an earlier self-update left behind next to the executable.
void cleanupOldExe();

}  // namespace tv
