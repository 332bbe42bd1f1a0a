#pragma once
// The signed-in subscriber and the servers of the account.
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

namespace tv {

struct Server {
  std::string ID;
  std::string Name;
  std::string Protocol;
};

struct Account {
  std::string Username;
  std::string Token;
  std::string Password;
  std::string BaseURL;
  std::vector<Server> Servers;
  // Replaced by the background profile refresh; read and written under stateMu.
  Json Raw;
};

class TarvelinClient;

}  // namespace tv
