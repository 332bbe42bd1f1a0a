#pragma once
#include <optional>

#include "net/socket.h"

namespace tv {

// The start sequence; returns the process's exit code.
int runMain(int argc, char** argv);

// A listener on 127.0.0.1:8765: up to 40 attempts after a self-update, else 5, 200 ms apart.
std::optional<net::Socket> listenLocal(bool updated);

}  // namespace tv
