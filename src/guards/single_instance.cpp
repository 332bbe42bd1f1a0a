/*
 * Probes apiBase for a running instance, recognised by a 200 reply whose JSON object has
 * "version", and asks a found one to show its window.
 */
#include "base/json.h"
#include "guards/guards.h"
#include "net/http_client.h"

namespace tv {

bool anotherInstanceRunning(const std::string& apiBase) {
  net::HttpClientOptions options;
  // Each send gets this limit, so both together may take about 3 seconds.
  options.timeout = std::chrono::milliseconds(1500);
  const net::HttpClient client(options);
  net::HttpRequestSpec request;
  request.url = apiBase + "/api/status";
  auto status = client.send(request);
  if (!status || status->status != 200) return false;
  auto doc = parseJson(status->body);
  if (!doc || !doc->is_object() || !doc->contains("version")) return false;
  request.method = "POST";
  request.url = apiBase + "/api/window/show";
  request.headers = {{"Content-Type", "application/json"}};
  (void)client.send(request);
  return true;
}

}  // namespace tv
