#pragma once
// The application's side of connecting: the engine and the preferences that the connect flow
// works with, and the statistics that read the engine, taken from the application state.
#include "app/app_state.h"
#include "engine/connect.h"

namespace tv {

// The program's engine: the work folder, the extracted proxy core, the built-in Cisco tunnel and
// the waits of the product.
std::unique_ptr<Engine> newEngine();
// Creates mainEngine and the statistics that read it.
void startEngine(AppState& app, std::unique_ptr<Engine> engine);

ConnectResult connectServer(AppState& app, const Account& account, const std::string& id);
// The automatic connection after the saved sign-in was restored.
void autoConnect(AppState& app, const Account& account);

}  // namespace tv
