#pragma once
#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "net/http_server.h"

namespace tv {

// The local API and the static files, behind the checks that keep other sites and other hosts
// out. listenAddr is the listener's "host:port".
net::HttpHandler makeRouter(AppState& app, const std::string& listenAddr);

// Every local API answer: JSON with sorted keys and <, >, & escaped, then a line feed.
void writeJSON(net::HttpResponse& w, int status, const Json& value);

}  // namespace tv
