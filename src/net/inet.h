#pragma once
// inet_pton and inet_ntop: POSIX declares them in <arpa/inet.h>, Windows in its socket headers.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
