#pragma once
// The application's side of connecting: the engine, the preferences and the probes that the
// connect flow works with, taken from the application state.
#include "app/app_state.h"

namespace tv {

// The automatic connection after the saved sign-in was restored.
void autoConnect(AppState& app, const Account& account);

}  // namespace tv
