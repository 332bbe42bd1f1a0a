/*
 * Builds the proxy core's JSON configuration around one server. Both entry points pass the
 * server's part to assemble, which draws a new control secret, tags that part and adds the log,
 * DNS, tunnel, route and control API sections. The sections refer to each other by tag ("proxy",
 * "direct", "local", "geosite-ir"), so a renamed tag must change everywhere. The secret is
 * returned beside the document for whoever talks to the core.
 */
#include "proxy/config.h"

#include "base/format.h"
#include "base/fs.h"
#include "base/settings.h"
#include "proxy/bypass_rules.h"
#include "proxy/clash_secret.h"
#include "proxy/wireguard.h"

namespace tv {
namespace {

const char* const proxyTag = "proxy";

Json directOutbound() { return {{"type", "direct"}, {"tag", "direct"}}; }

// The whole document around the server's part: the "proxy" outbound, or the "proxy" WireGuard
// endpoint beside the direct outbound.
Result<CoreConfig> assemble(const std::string& logPath, bool bypass, Json proxy, bool isEndpoint) {
  auto secret = newClashSecret();
  if (!secret) return secret.error();
  // Replaces any tag the server's part brought along, because the DNS detour and the route's final
  // both name proxyTag.
  proxy["tag"] = proxyTag;
  Json doc = {
      {"log", logObject(logPath)},
      {"dns", dnsConfig(bypass)},
      {"inbounds", Json::array({tunInbound()})},
      {"route", routeConfig(proxyTag, bypass)},
      {"experimental", clashAPI(*secret)},
  };
  // The direct outbound is needed in both shapes, since the route rules send private addresses to
  // it.
  if (isEndpoint) {
    doc["outbounds"] = Json::array({directOutbound()});
    doc["endpoints"] = Json::array({std::move(proxy)});
  } else {
    doc["outbounds"] = Json::array({std::move(proxy), directOutbound()});
  }
  return CoreConfig{std::move(doc), std::move(*secret)};
}

}  // namespace

std::string clashController() { return sprintf("127.0.0.1:%d", coreControlPort); }

Json logObject(const std::string& logPath) {
  // Without a path the core logs warnings and above to its default output; with one it logs at
  // info level to that file.
  if (logPath.empty()) return {{"level", "warn"}, {"timestamp", true}};
  return {{"level", "info"}, {"timestamp", true}, {"output", logPath}};
}

Json tunInbound() {
  return {
      {"type", "tun"},
      {"tag", "tun-in"},
      {"interface_name", "Tarvelin"},
      {"address", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
      {"mtu", 1500},
      {"auto_route", true},
      {"strict_route", true},
      {"stack", "gvisor"},
  };
}

// The remote server is asked over TCP through the proxy: the core's VMess client corrupts UDP
// queries sent at the same moment (A and AAAA of one lookup), and many servers carry no UDP at
// all; TCP reaches 1.1.1.1 through every kind of server.
Json dnsConfig(bool bypass) {
  Json rules = Json::array({{{"clash_mode", "Direct"}, {"server", "local"}}});
  // The rule set named here is defined by routeConfig under the same flag, so both functions must
  // be given the same bypass value.
  if (bypass) rules.push_back({{"rule_set", "geosite-ir"}, {"server", "local"}});
  return {
      {"servers",
       Json::array({
           {{"type", "tcp"}, {"tag", "remote"}, {"server", "1.1.1.1"}, {"detour", proxyTag}},
           {{"type", "udp"}, {"tag", "local"}, {"server", "223.5.5.5"}},
       })},
      {"rules", std::move(rules)},
      {"final", "remote"},
      {"strategy", "prefer_ipv4"},
  };
}

Json routeConfig(const std::string& final, bool bypass) {
  // Rules are tried in order. Sniffing comes first because the "dns" match depends on the detected
  // protocol, and the hijack precedes the private-address rule so that a query to a private
  // resolver is still captured instead of going out directly.
  Json rules = Json::array({
      {{"action", "sniff"}},
      {{"protocol", "dns"}, {"action", "hijack-dns"}},
      {{"ip_is_private", true}, {"outbound", "direct"}},
  });
  // The default resolver is the local one because a proxy server given by host name must be
  // resolved before the proxy can carry anything, including the remote DNS queries.
  Json route = {
      {"final", final},
      {"auto_detect_interface", true},
      {"default_domain_resolver", {{"server", "local"}}},
  };
  if (bypass) {
    // A match in either set is enough: the domain list or the address list.
    rules.push_back({{"rule_set", {"geosite-ir", "geoip-ir"}}, {"outbound", "direct"}});
    route["rule_set"] = iranRuleSets();
  }
  route["rules"] = std::move(rules);
  return route;
}

Json iranRuleSets() {
  const std::string dir = rulesDir();
  Json sets = Json::array();
  // Tag plus ".srs" must equal the file names rulesSetup writes, for example "geoip-ir" and
  // "geoip-ir.srs".
  for (const char* tag : {"geosite-ir", "geoip-ir"}) {
    sets.push_back({{"type", "local"},
                    {"tag", tag},
                    {"format", "binary"},
                    {"path", joinPath(dir, std::string(tag) + ".srs")}});
  }
  return sets;
}

Json clashAPI(const std::string& secret) {
  return {{"clash_api", {{"external_controller", clashController()}, {"secret", secret}}}};
}

// Anything but an object becomes an empty object, so that assemble can set the tag by key; on an
// array or a string that would throw.
Json cloneMap(const Json& object) { return object.is_object() ? object : Json::object(); }

// Walks experimental, clash_api, secret one level at a time. A missing level, a non-object on the
// way or a secret that isn't a string gives an empty result.
std::string clashSecretOf(const Json& doc) {
  const Json* p = &doc;
  for (const char* key : {"experimental", "clash_api", "secret"}) {
    if (!p->is_object()) return {};
    const auto it = p->find(key);
    if (it == p->end()) return {};
    p = &*it;
  }
  return p->is_string() ? p->get<std::string>() : std::string();
}

Result<CoreConfig> configForOutbound(const Json& outbound, const std::string& logPath,
                                     bool bypass) {
  return assemble(logPath, bypass, cloneMap(outbound), false);
}

Result<CoreConfig> configForWireguard(const std::string& wgConf, const std::string& logPath,
                                      bool bypass) {
  return assemble(logPath, bypass, wgToEndpoint(wgConf), true);
}

}  // namespace tv
