// The saved sign-in's encryption on Windows: the Data Protection API, bound to the current user.
// session.dat holds CryptProtectData's output as it is; another account, another machine or a
// changed byte makes CryptUnprotectData fail.
#include <windows.h>
#include <dpapi.h>

#include "base/format.h"
#include "base/win_text.h"
#include "persist/session.h"

namespace tv {
namespace {

// Never a null pointer, not even for no bytes: Wine's DPAPI refuses one.
DATA_BLOB newBlob(std::string_view bytes) {
  static char none = 0;
  DATA_BLOB b{};
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(bytes.empty() ? &none : const_cast<char*>(bytes.data()));
  return b;
}

// Copies the system's output and releases its buffer; the plain text is wiped first.
std::string takeBlob(DATA_BLOB& b) {
  std::string out(reinterpret_cast<const char*>(b.pbData), b.cbData);
  SecureZeroMemory(b.pbData, b.cbData);
  LocalFree(b.pbData);
  return out;
}

}  // namespace

Result<std::string> protect(std::string_view plain) {
  // DPAPI takes 32-bit lengths.
  if (plain.size() > 0x7fffffff) return Error("CryptProtectData: too large");
  DATA_BLOB in = newBlob(plain);
  DATA_BLOB out{};
  // Never a prompt: the program often runs with nobody to answer one.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return Error(sprintf("CryptProtectData: %s", windowsErrorText(GetLastError())));
  }
  return takeBlob(out);
}

Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.empty() || sealed.size() > 0x7fffffff) return Error("not a sealed session");
  DATA_BLOB in = newBlob(sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return Error(sprintf("CryptUnprotectData: %s", windowsErrorText(GetLastError())));
  }
  return takeBlob(out);
}

}  // namespace tv
