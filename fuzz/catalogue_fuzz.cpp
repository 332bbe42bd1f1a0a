// libFuzzer target for the service's server lists: a subscription body (base64 or plain lines of
// share links) and the JSON answers that list WireGuard and Cisco peers.
// Besides crashes and sanitizer findings it checks what must hold for every input.
#include <cstdint>
#include <string>
#include <string_view>

#include "account/catalogue.h"
#include "base/trim.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::vector<tv::Server> links = tv::linkServers(tv::subscriptionText(in));
  for (std::size_t i = 0; i < links.size(); ++i) {
    check(links[i].ID == "v2ray-" + std::to_string(i));  // numbered without gaps
    check(links[i].Outbound.is_object());
  }

  for (const tv::Server& s : tv::wireguardServers(in)) {
    check(s.ID.starts_with("wg-") && s.Protocol == "wireguard");
    check(!s.Name.empty() && !tv::trimSpace(s.WgConf).empty());
  }
  for (const tv::Server& s : tv::ciscoServers(in)) {
    check(s.ID.starts_with("cisco-") && s.Protocol == "cisco");
    check(!s.Name.empty() && !tv::trimSpace(s.OcHost).empty());
  }
  return 0;
}
