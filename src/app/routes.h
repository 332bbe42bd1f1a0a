#pragma once
#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "net/http_server.h"

namespace tv {

// The local API and the static files, behind the checks that keep other sites and other hosts
// out. listenAddr is the listener's "host:port".
net::HttpHandler makeRouter(AppState& app, const std::string& listenAddr);
// The local API's server options: only connections of the program's own user reach the router;
// those of other users of the machine are answered 403 (checked once per connection).
net::HttpServerOptions localAPIOptions();

// Every local API answer: JSON with sorted keys and <, >, & escaped, then a line feed.
void writeJSON(net::HttpResponse& w, int status, const Json& value);
// The same with the members in their own order (the update check's answer).
void writeOrderedJSON(net::HttpResponse& w, int status, const OrderedJson& value);

}  // namespace tv
