#pragma once
// Where updates come from and the limits of fetching them. The program takes its mirrors and its
// signing key from the build settings; tests make their own.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct UpdateSource {
  std::vector<std::string> mirrors;  // HTTPS base URLs in the order they are tried
  std::string publicKey;             // base64 of the raw Ed25519 key that signs descriptors
  std::string extraCAPem;            // tests only: see net::HttpClientOptions::extraCAPem
  std::chrono::milliseconds checkTimeout{3000};    // one descriptor request, whole
  std::chrono::milliseconds stallLimit{90000};     // a download without bytes for longer fails
  std::chrono::milliseconds watchInterval{15000};  // how often the stall watchdog looks
  // A program update is tens of MiB; a mirror offering more than this is not serving one.
  std::int64_t maxFileBytes = std::int64_t{1} << 30;
  // The running program is the one the system's package manager installed (runningFromPackage):
  // only the package of the new build can update it, installed by the root helper through the
  // system's authorisation.
  bool packaged = false;
};

UpdateSource programUpdateSource();

// The mirror without its trailing slashes, followed by path.
std::string mirrorAddress(std::string_view mirror, std::string_view path);

}  // namespace tv
