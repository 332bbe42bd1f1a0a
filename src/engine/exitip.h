#pragma once
// Where the traffic leaves: asked of two public services through the connection itself.
#include <string>

#include "net/http_client.h"

namespace tv {

struct ExitInfo {
  std::string ip, city, country, cc;
};

struct ExitServices {
  std::string geoBase;   // plain HTTP, answers "/json/?fields=..."
  std::string addrBase;  // HTTPS, answers its root path with the address as text
  net::HttpClientOptions transport;  // tests add their CA here
};

// The build's services.
ExitServices buildExitServices();

ExitInfo fetchExitInfo(const ExitServices& services);
std::string fetchExitIP(const ExitServices& services);

}  // namespace tv
