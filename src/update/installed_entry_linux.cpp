/*
 * Ignores both arguments and reports that no entry was changed.
 */
#include "update/installed_entry.h"

namespace tv {

bool followInstalledEntry(const std::string&, std::string_view) { return false; }

}  // namespace tv
