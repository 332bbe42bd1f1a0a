#include "engine/exitip.h"

#include "base/json.h"
#include "base/settings.h"
#include "base/trim.h"

namespace tv {
namespace {

// Each lookup opens fresh connections: one kept from before the tunnel came up would leave
// beside it and report the wrong address.
net::HttpClientOptions lookupOptions(const ExitServices& s) {
  net::HttpClientOptions o = s.transport;
  o.timeout = std::chrono::seconds(8);
  o.reuseConnections = false;
  return o;
}

// The answer decodes when it is an object whose members of interest are texts (or absent).
bool decodes(const Json& doc) {
  if (!doc.is_object()) return false;
  for (const char* key : {"status", "query", "city", "country", "countryCode"}) {
    auto it = doc.find(key);
    if (it != doc.end() && !it->is_string() && !it->is_null()) return false;
  }
  return true;
}

}  // namespace

ExitServices buildExitServices() {
  return {buildSettings().geoServiceURL, buildSettings().addrServiceURL, {}};
}

ExitInfo fetchExitInfo(const ExitServices& services) {
  const net::HttpClient client(lookupOptions(services));
  net::HttpRequestSpec req;
  req.url = services.geoBase + "/json/?fields=status,query,city,country,countryCode";
  if (auto reply = client.send(req)) {
    if (auto doc = parseJson(reply->body); doc && decodes(*doc)) {
      const std::string query = stringMember(*doc, "query");
      if (stringMember(*doc, "status") == "success" && !query.empty()) {
        return {query, stringMember(*doc, "city"), stringMember(*doc, "country"),
                stringMember(*doc, "countryCode")};
      }
    }
  }
  return {fetchExitIP(services), "", "", ""};
}

std::string fetchExitIP(const ExitServices& services) {
  const net::HttpClient client(lookupOptions(services));
  net::HttpRequestSpec req;
  req.url = services.addrBase + "/";
  req.maxBodyBytes = 64;
  auto reply = client.send(req);
  // An error page (a 404 or 503 of the service, say) is not an address: shown as the exit
  // address, it would tell the user something false.
  if (!reply || reply->status < 200 || reply->status > 299) return "";
  return std::string(trimSpace(reply->body));
}

}  // namespace tv
