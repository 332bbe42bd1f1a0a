#pragma once
#include <optional>

#include "net/socket.h"

namespace tv {

class Engine;
namespace net {
class HttpServer;
}

// The start sequence; returns the process's exit code.
int runMain(int argc, char** argv);

// A listener on 127.0.0.1:8765: up to 40 attempts after a self-update, else 5, 200 ms apart.
std::optional<net::Socket> listenLocal(bool updated);

// Serves the local API on the listener. Should the server ever fail, nobody can reach the
// program any more: the failure goes to update.log, the application log and standard error, the
// engine is stopped (a core must not outlive us) and the process ends with exit code 1.
[[noreturn]] void serveLocalAPI(net::HttpServer& server, net::Socket listener, Engine& engine);

}  // namespace tv
