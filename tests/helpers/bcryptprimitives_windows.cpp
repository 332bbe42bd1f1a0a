// A stand-in for the system's bcryptprimitives.dll, for Wine versions that lack it. Every Go
// program since Go 1.22, the proxy core among them, takes its random numbers from ProcessPrng
// there and stops at start without it. Windows 10 has the real one; only the tests' Wine prefix
// gets this one (scripts/wine-prefix.sh), built on the system's own generator.
#include <windows.h>
#include <bcrypt.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // The contract has no failure: a program without random numbers must not go on.
      RaiseFailFastException(nullptr, nullptr, 0);
    }
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}
