#pragma once
// The errors the user is shown as they stand. Each kind has one Persian text, kept in
// user_errors.cpp with all the others, with slots (%v %s %q %d %w, as in errorf) for its details;
// the code that fails names the kind and hands over the details.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace tv {

enum class ErrorKind : std::uint8_t {
  None,  // an error made from a text alone
  // Signing in to the service
  SignInNoConnection,
  SignInRejected,  // the user name or password was refused (also by an AnyConnect server)
  SignInRetry,
  // Connecting
  ServerNotFound,
  ServerUnsupported,
  CoreStartFailed,     // the system's reason
  CiscoUnavailable,
  AdapterNeedsAdmin,   // the system's reason
  // The AnyConnect sign-in and tunnel
  CiscoUnreachable,    // wraps the transport's error
  CiscoSignInFailed,   // wraps the cause
  CiscoServerSaid,     // the server's own error text
  NotHttpsOnServer,    // the address asked for
  TooManyRedirects,
  NoSessionCookie,
  CstpRefused,         // the server's status line
  NoAddressAssigned,
  DefaultRouteUnknown,   // the system's reason
  AddressInvalid,        // the address
  AddressNotSet,         // the system's reason
  AdapterSessionFailed,  // the system's reason
  // Updating
  MirrorWrongSize,  // the mirror's size, the signed size
  Last_ = MirrorWrongSize,
};

// The text of a kind, with its slots.
std::string_view userText(ErrorKind kind);

Error userErrorArgs(ErrorKind kind, std::span<const FmtArg> details);

// An error of that kind: its text with the details in its slots; a %w detail stays inside it.
template <class... A>
Error userError(ErrorKind kind, const A&... details) {
  if constexpr (sizeof...(A) == 0) {
    return userErrorArgs(kind, {});
  } else {
    const FmtArg list[] = {FmtArg(details)...};
    return userErrorArgs(kind, list);
  }
}

}  // namespace tv
