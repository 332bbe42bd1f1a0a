#include "app/connect_flow.h"

namespace tv {

// Connecting through the engine comes with the engine work; until then nothing connects.
void autoConnect(AppState&, const Account&) {}

}  // namespace tv
