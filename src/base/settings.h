#pragma once
// Build-time settings. Each executable links exactly one definition of buildSettings(): the
// product's or the loopback set of tarvelin-dev, so nothing at run time can redirect the program.
#include <array>
#include <string>

namespace tv {

// 67; only a test build of tarvelin-dev is given a newer number, to have an update to serve.
extern const int appBuild;
inline constexpr const char* appVersion = "1.0.0";
inline constexpr int localAPIPort = 8765;
inline constexpr int coreControlPort = 9191;

struct BuildSettings {
  std::array<std::string, 5> apiBaseURLs;
  std::array<std::string, 4> updateMirrors;
  std::string geoServiceURL;   // plain-HTTP geolocation service
  std::string addrServiceURL;  // HTTPS address service
  // Base64 of the raw Ed25519 key that signs update descriptors; empty: none is trusted.
  std::string updatePublicKey;
};

const BuildSettings& buildSettings();

}  // namespace tv
