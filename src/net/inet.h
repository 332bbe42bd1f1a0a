#pragma once
// inet_pton, inet_ntop and getaddrinfo: POSIX declares them in <arpa/inet.h> and <netdb.h>,
// Windows in its socket headers.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#endif
