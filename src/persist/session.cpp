#include "persist/session.h"

#include "base/fs.h"
#include "base/workdir.h"

namespace tv {

// Encrypted storage of the sign-in comes with the account work; until then nothing is saved.
SavedSession loadSession() { return {}; }
void saveSession(const std::string&, const std::string&) {}
void clearSession() { removeFile(joinPath(workDir(), "session.dat")); }

}  // namespace tv
