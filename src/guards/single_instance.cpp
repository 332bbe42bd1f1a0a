#include "base/json.h"
#include "guards/guards.h"
#include "net/http_client.h"

namespace tv {

bool anotherInstanceRunning(const std::string& apiBase) {
  const net::HttpClient client({std::chrono::milliseconds(1500), {}});
  auto status = client.send({"GET", apiBase + "/api/status", {}, {}});
  if (!status || status->status != 200) return false;
  auto doc = parseJson(status->body);
  if (!doc || !doc->is_object() || !doc->contains("version")) return false;
  (void)client.send({"POST", apiBase + "/api/window/show", {{"Content-Type", "application/json"}}, {}});
  return true;
}

}  // namespace tv
