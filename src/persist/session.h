#pragma once
// The saved sign-in (session.dat in the work folder).
#include <string>

namespace tv {

struct SavedSession {
  std::string username;
  std::string password;
  bool found = false;
};

SavedSession loadSession();
void saveSession(const std::string& username, const std::string& password);
void clearSession();

}  // namespace tv
