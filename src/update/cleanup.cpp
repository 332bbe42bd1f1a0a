#include "update/cleanup.h"

namespace tv {

// Self-update is not built yet, so there is nothing it could have left behind.
void cleanupOldExe() {}

}  // namespace tv
