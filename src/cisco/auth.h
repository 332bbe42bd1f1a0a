#pragma once
// Signing in to an AnyConnect-compatible server: the XML exchange over HTTPS that yields the
// session cookie, then the CSTP session opened with it. Towards the server the program presents
// itself as the AnyConnect client for Windows.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cisco/cstp_session.h"
#include "net/http_client.h"

namespace tv::cisco {

// Where the exchange goes, from the server text of the service ("host", "host:port",
// "[v6]:port"; not a URL).
struct CiscoServer {
  std::string address;   // host:port, port 443 when none was given
  std::string hostName;  // without brackets and port
  std::string baseURL;   // "https://" + address
};
CiscoServer ciscoServer(std::string_view host);

// The HTTP client of one sign-in: IPv4 only, 12 s to connect, 20 s for each request, bodies
// capped at 1 MiB; no cookie store of its own. It follows no redirect: the exchange follows at
// most 10 itself, each only when it stays on https to the server.
net::HttpClientOptions ciscoHttpOptions();

// Runs the exchange with client and returns the session cookie. Errors are of the kinds
// CiscoUnreachable or CiscoSignInFailed (a form or redirect that leads anywhere but https to the
// server itself is one of these, wrapping NotHttpsOnServer or TooManyRedirects), CiscoServerSaid,
// SignInRejected or NoSessionCookie. A cancel ends the exchange at once with one of the first two.
Result<std::string> ciscoSignIn(const net::HttpClient& client, const CiscoServer& server,
                                const std::string& user, const std::string& password,
                                const std::optional<net::CancelToken>& cancel = {});

// Signs in with a client of its own and a cookie table that starts empty, then opens the
// tunnel session. On failure (a cancel included) nothing is left open.
Result<std::shared_ptr<cstpSession>> cstpConnect(const std::string& host, const std::string& user,
                                                 const std::string& password,
                                                 const std::optional<net::CancelToken>& cancel = {});

}  // namespace tv::cisco
