// libFuzzer target for the WireGuard configuration text that the service hands out.
// Besides crashes and sanitizer findings it checks what must hold for every input.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "check.h"
#include "proxy/wireguard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const tv::Json endpoint = tv::wgToEndpoint(in);
  check(endpoint.is_object());
  check(endpoint.at("type") == "wireguard");
  check(endpoint.at("address").is_array() && !endpoint.at("address").empty());
  const tv::Json& peer = endpoint.at("peers").at(0);
  check(peer.at("port").is_number_integer());
  check(peer.at("allowed_ips").is_array() && !peer.at("allowed_ips").empty());
  // The endpoint can always be written out.
  (void)tv::jsonText(endpoint);

  for (const std::string& prefix : tv::prefixList(in)) {
    check(!prefix.empty());
    check(prefix.find(',') == std::string::npos);
  }
  return 0;
}
