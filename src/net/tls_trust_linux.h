#pragma once
// The trusted roots of every TLS connection the program makes on Linux (OpenSSL).
#include <openssl/x509.h>

#include <string>

namespace tv::net {

// The system's roots (libcurl's built-in CA bundle and folder; never a location taken from the
// environment), with the extra PEM certificates added (tests only; empty in the program).
// Parsing the system bundle costs tens of milliseconds, so each store is built once per process
// and per distinct extraPem, shared by every handshake and never freed.
X509_STORE* sharedTrustStore(const std::string& extraPem);

}  // namespace tv::net
