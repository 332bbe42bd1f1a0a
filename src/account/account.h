#pragma once
// The signed-in subscriber and the servers of the account.
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

namespace tv {

// One connectable server; created once and never changed. Only ID, Name and Protocol ever leave
// the process.
struct Server {
  std::string ID;        // "v2ray-N", "wg-N" or "cisco-N"
  std::string Name;
  std::string Protocol;  // "vmess", "vless", "trojan", "shadowsocks", "wireguard" or "cisco"
  Json Outbound;         // proxy servers: the outbound object, without "tag"
  std::string WgConf;    // WireGuard: the configuration text as received
  std::string OcHost;    // Cisco: host, with or without port
  std::string OcUser;
  std::string OcPass;
};

struct Account {
  std::string Username;
  std::string Token;
  std::string Password;  // kept for Cisco servers without credentials of their own
  std::string BaseURL;   // the API base URL that issued the token
  std::vector<Server> Servers;
  // Replaced by the background profile refresh; read and written under stateMu.
  Json Raw;
};

class TarvelinClient;

}  // namespace tv
