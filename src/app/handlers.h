#pragma once
// Handlers of the local API routes.
#include <functional>
#include <string>

#include "app/app_state.h"
#include "net/http_server.h"

namespace tv {

using Req = net::HttpRequest;
using Resp = net::HttpResponse;

void handleLogin(AppState& app, const Req& r, Resp& w);
void handleStatus(AppState& app, const Req& r, Resp& w);
void handleConnect(AppState& app, const Req& r, Resp& w);
void handleDisconnect(AppState& app, const Req& r, Resp& w);
void handleLogout(AppState& app, const Req& r, Resp& w);
void handleUpdateCheck(AppState& app, const Req& r, Resp& w);
void handleUpdateApply(AppState& app, const Req& r, Resp& w);
void handleUpdateProgress(AppState& app, const Req& r, Resp& w);
void handlePing(AppState& app, const Req& r, Resp& w);
void handleStats(AppState& app, const Req& r, Resp& w);
void handleLogs(AppState& app, const Req& r, Resp& w);
void handleBypass(AppState& app, const Req& r, Resp& w);
void handlePref(AppState& app, const Req& r, Resp& w);
void handleExitIP(AppState& app, const Req& r, Resp& w);
void handleDiag(AppState& app, const Req& r, Resp& w);
// The five window routes: hand the action to the window thread and answer at once.
std::function<void(AppState&, const Req&, Resp&)> handleWindowAction(std::string name);

}  // namespace tv
