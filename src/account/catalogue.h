#pragma once
// The account's servers from the three sources of the service API: share links behind the
// subscription URL, WireGuard peers and Cisco servers. No failure is reported: a source that
// yields nothing gives an empty list, and unusable lines and peers are skipped one by one.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "base/error.h"
#include "proxy/links.h"

namespace tv {

class TarvelinClient;

using LinkParser = std::function<std::optional<Parsed>(std::string_view)>;

// Proxy servers of the subscription, numbered v2ray-0, v2ray-1, ... in the order accepted.
std::vector<Server> fetchV2Ray(const TarvelinClient& client, const std::string& token,
                               const LinkParser& parse = parseLink);
// GET of the subscription URL (with the program's User-Agent, no Authorization), any status.
Result<std::string> fetchURL(const TarvelinClient& client, const std::string& url);
std::vector<Server> fetchWireguard(const TarvelinClient& client, const std::string& token);
std::vector<Server> fetchCisco(const TarvelinClient& client, const std::string& token);

// True when the text contains "://": a decoded subscription body that holds links.
bool looksPrintable(std::string_view text);

// The list text of a subscription body: the base64-decoded body when it decodes and holds links,
// otherwise the body as received.
std::string subscriptionText(std::string_view body);
// One server per line that the parser accepts; blank and rejected lines leave no gap.
std::vector<Server> linkServers(std::string_view listText, const LinkParser& parse = parseLink);
// The servers of a "/subscriber/wg" or "/subscriber/cisco" answer; identifiers are positions in
// the "peers" array, so skipped peers leave gaps.
std::vector<Server> wireguardServers(std::string_view answer);
std::vector<Server> ciscoServers(std::string_view answer);

}  // namespace tv
