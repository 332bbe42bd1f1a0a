#include "support/fake_core.h"

#include "base/embedded.h"
#include "base/fs.h"
#include "engine/payload.h"

namespace tv::test {

Result<std::string> unpackFakeCore(const std::string& dir) {
  // A build without the payload gives an Error, not a crash, so the caller can report it.
  const auto gz = payloadFiles.find("singBoxGz");
  if (!gz) return Error("no singBoxGz payload in this build");
  // The program's own extraction, so the tests run the core exactly as it would.
  const std::string path = installSingBox(dir, gz);
  // Checked here so that a failed extraction shows up as such and not later as a core that does
  // not start.
  if (!fileExists(path)) return Error("the singBoxGz payload did not extract");
  return path;
}

Json fakeCoreDocument(const std::string& ruleDir, const std::string& secret) {
  makeDirs(ruleDir);
  const std::string geosite = joinPath(ruleDir, "geosite-ir.srs");
  const std::string geoip = joinPath(ruleDir, "geoip-ir.srs");
  (void)writeFileAtomic(geosite, "SRS\x01");
  (void)writeFileAtomic(geoip, "SRS\x01");
  // The parts that depend on the arguments stay "" in the literal and are assigned below; that way
  // the JSON type does the escaping of paths and secret.
  Json doc = Json::parse(R"({
    "log": {"level": "warn", "timestamp": true},
    "dns": {
      "servers": [{"type": "udp", "tag": "remote", "server": "1.1.1.1", "detour": "proxy"},
                  {"type": "udp", "tag": "local", "server": "223.5.5.5"}],
      "rules": [{"clash_mode": "Direct", "server": "local"},
                {"rule_set": "geosite-ir", "server": "local"}],
      "final": "remote", "strategy": "prefer_ipv4"},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "Tarvelin",
                  "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "mtu": 1500,
                  "auto_route": true, "strict_route": true, "stack": "gvisor"}],
    "outbounds": [{"type": "vless", "tag": "proxy", "server": "127.0.0.1", "server_port": 443,
                   "uuid": "00000000-0000-0000-0000-000000000000"},
                  {"type": "direct", "tag": "direct"}],
    "route": {
      "rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
                {"ip_is_private": true, "outbound": "direct"},
                {"rule_set": ["geosite-ir", "geoip-ir"], "outbound": "direct"}],
      "rule_set": [{"type": "local", "tag": "geosite-ir", "format": "binary", "path": ""},
                   {"type": "local", "tag": "geoip-ir", "format": "binary", "path": ""}],
      "final": "proxy", "auto_detect_interface": true,
      "default_domain_resolver": {"server": "local"}},
    "experimental": {"clash_api": {"external_controller": "127.0.0.1:9191", "secret": ""}}
  })");
  // The indexes follow the order of "rule_set" in the literal: 0 is geosite-ir, 1 is geoip-ir.
  // Reordering the entries there means changing these two lines.
  doc["route"]["rule_set"][0]["path"] = geosite;
  doc["route"]["rule_set"][1]["path"] = geoip;
  doc["experimental"]["clash_api"]["secret"] = secret;
  return doc;
}

}  // namespace tv::test
