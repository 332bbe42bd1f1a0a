/*
 * Fills the engine's set of Cisco operations with two lambdas, one that signs in and opens a
 * session and one that builds a tunnel from that session, each passing on the error of the step
 * that failed.
 */
#include "cisco/built_in.h"

#include "cisco/auth.h"
#include "cisco/tunnel.h"

namespace tv {

CiscoOps builtInCiscoOps() {
  CiscoOps ops;
  ops.cstpConnect = [](const std::string& host, const std::string& user,
                       const std::string& password,
                       const net::CancelToken& cancel) -> Result<std::shared_ptr<CiscoSession>> {
    auto session = cisco::cstpConnect(host, user, password, cancel);
    if (!session) return session.error();
    return std::shared_ptr<CiscoSession>(std::move(*session));
  };
  ops.startCiscoTunnel =
      [](const std::shared_ptr<CiscoSession>& session) -> Result<std::shared_ptr<CiscoTunnel>> {
    // The engine holds sessions by their base type, so the cast recovers the concrete one; a null
    // pointer or another kind of session gives null.
    auto cstp = std::dynamic_pointer_cast<cisco::cstpSession>(session);
    if (!cstp) return Error("not a CSTP session");  // only cstpConnect above makes sessions
    auto tunnel = startCiscoTunnel(tunnelSessionOf(std::move(cstp)), realNetSystem());
    if (!tunnel) return tunnel.error();
    return std::shared_ptr<CiscoTunnel>(std::move(*tunnel));
  };
  return ops;
}

}  // namespace tv
