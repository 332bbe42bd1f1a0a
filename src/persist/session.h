#pragma once
// The saved sign-in (session.dat in the work folder): the user name and password, encrypted for
// the current user, so that the next start can sign in again by itself.
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

struct SavedSession {
  std::string username;
  std::string password;
  bool found = false;
};

// The credentials of session.dat; found is false when there is no usable file (missing,
// unreadable, made for another user or with another key, damaged, or without a user name).
SavedSession loadSession();
// Encrypts and writes session.dat; failures are silent and leave an earlier file as it was.
void saveSession(const std::string& username, const std::string& password);
// Deletes session.dat; a missing file is no error.
void clearSession();

// The platform layer: encryption bound to the current user. Only unprotect of this user's
// protect output gives the bytes back; anything else is an error.
Result<std::string> protect(std::string_view plain);
Result<std::string> unprotect(std::string_view sealed);

}  // namespace tv
