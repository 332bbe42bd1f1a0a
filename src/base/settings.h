#pragma once
// Build-time settings. Each executable links exactly one definition of buildSettings(): the
// product's or the loopback set of tarvelin-dev, so nothing at run time can redirect the program.
#include <array>
#include <string>

namespace tv {

inline constexpr int appBuild = 67;
inline constexpr const char* appVersion = "1.0.0";
inline constexpr int localAPIPort = 8765;
inline constexpr int coreControlPort = 9191;

struct BuildSettings {
  std::array<std::string, 5> apiBaseURLs;
  std::array<std::string, 4> updateMirrors;
  std::string geoServiceURL;   // plain-HTTP geolocation service
  std::string addrServiceURL;  // HTTPS address service
};

const BuildSettings& buildSettings();

}  // namespace tv
