/*
 * Stores the sign-in as a small JSON object with members "u" and "p", sealed by protect before it
 * reaches the disk and opened by unprotect on the way back. Every failure while loading ends in an
 * empty SavedSession.
 */
#include "persist/session.h"

#include "base/fs.h"
#include "base/json.h"
#include "base/workdir.h"

namespace tv {
namespace {

std::string sessionPath() { return joinPath(workDir(), "session.dat"); }

// Wipes a buffer that held credentials before it is released.
void wipe(std::string& s) {
  // Writing through volatile keeps the compiler from dropping the zeroing as dead stores.
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

SavedSession loadSession() {
  auto sealed = readFile(sessionPath());
  if (!sealed) return {};
  auto plain = unprotect(*sealed);
  if (!plain) return {};
  auto doc = parseJson(*plain);
  // Done before the result is checked, so the early returns are covered too.
  wipe(*plain);
  if (!doc || !doc->is_object()) return {};
  SavedSession s;
  // Each member is a text; null reads as empty and a missing member is empty.
  for (const auto& [key, field] : {std::pair{"u", &s.username}, std::pair{"p", &s.password}}) {
    const auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return {};
    *field = it->get<std::string>();
  }
  // An empty password is accepted, an empty user name is not.
  if (s.username.empty()) return {};
  s.found = true;
  return s;
}

void saveSession(const std::string& username, const std::string& password) {
  OrderedJson payload = OrderedJson::object();
  payload["u"] = username;
  payload["p"] = password;
  std::string plain = payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  auto sealed = protect(plain);
  // Wiped whether or not sealing succeeded.
  wipe(plain);
  if (!sealed) return;
  const std::string path = sessionPath();
  if (!makeDirs(parentDir(path))) return;
  (void)writeFileAtomic(path, *sealed, 0600);
}

void clearSession() { removeFile(sessionPath()); }

}  // namespace tv
