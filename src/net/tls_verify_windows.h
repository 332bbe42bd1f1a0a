#pragma once
// The checks of a server's certificate after a Schannel handshake. Windows only.
#define SECURITY_WIN32
#include <winsock2.h>
#include <windows.h>
#include <security.h>

#include <string>

#include "base/error.h"

namespace tv::net {

// True for an IPv4 or IPv6 address, which is checked against the certificate's IP address
// entries and never sent as the server name.
bool isIPLiteral(const std::string& host);
// The server's chain must reach a trusted root of the system, be valid for server
// authentication, and name the host.
Status verifyServer(CtxtHandle& ctx, const std::string& host);

}  // namespace tv::net
