#include "support/fake_core.h"

#include <zlib.h>

#include "base/embedded.h"
#include "base/fs.h"

namespace tv::test {

Result<std::string> fakeCoreImage() {
  const auto gz = payloadFiles.find("singBoxGz");
  if (!gz) return Error("no singBoxGz payload in this build");
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("inflateInit2 failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz->data()));
  zs.avail_in = static_cast<uInt>(gz->size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return Error("singBoxGz is not a complete gzip stream");
  return out;
}

Result<std::string> unpackFakeCore(const std::string& dir) {
  auto image = fakeCoreImage();
  if (!image) return image.error();
  const std::string path = joinPath(dir, "sing-box");
  if (Status st = writeFileAtomic(path, *image, 0755); !st) return st.error();
  return path;
}

Json fakeCoreDocument(const std::string& ruleDir, const std::string& secret) {
  makeDirs(ruleDir);
  const std::string geosite = joinPath(ruleDir, "geosite-ir.srs");
  const std::string geoip = joinPath(ruleDir, "geoip-ir.srs");
  (void)writeFileAtomic(geosite, "SRS\x01");
  (void)writeFileAtomic(geoip, "SRS\x01");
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
  doc["route"]["rule_set"][0]["path"] = geosite;
  doc["route"]["rule_set"][1]["path"] = geoip;
  doc["experimental"]["clash_api"]["secret"] = secret;
  return doc;
}

}  // namespace tv::test
