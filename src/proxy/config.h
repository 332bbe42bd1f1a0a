#pragma once
// The proxy core's configuration document for one connection: a system-wide TUN inbound, the
// selected server as the "proxy" outbound (or WireGuard endpoint), a "direct" outbound, DNS,
// routing with the optional bypass of Iranian destinations, and the local control API from which
// the statistics read the traffic totals. The engine writes it to config.json.
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace tv {

// One document and the control API secret it carries; the statistics reader sends the secret
// as "Authorization: Bearer <secret>".
struct CoreConfig {
  Json doc;
  std::string secret;
};

// The control API address the core is told to listen on.
std::string clashController();

// For proxy-link servers (VMess, VLESS, Trojan, Shadowsocks); outbound is Server::Outbound and
// is never changed. Fails only when no random secret can be made.
Result<CoreConfig> configForOutbound(const Json& outbound, const std::string& logPath, bool bypass);
// For WireGuard servers; wgConf is Server::WgConf.
Result<CoreConfig> configForWireguard(const std::string& wgConf, const std::string& logPath,
                                      bool bypass);

// The pieces of the document.
Json logObject(const std::string& logPath);
Json tunInbound();
Json dnsConfig(bool bypass);
Json routeConfig(const std::string& final, bool bypass);
Json iranRuleSets();
Json clashAPI(const std::string& secret);
// A copy of the object's members; anything that is not an object gives an empty object.
Json cloneMap(const Json& object);

// The control API secret inside a document ("" when it has none).
std::string clashSecretOf(const Json& doc);

}  // namespace tv
