/*
 * Turns one split-tunnel entry into a prefix, giving the invalid prefix when the slash, address or
 * length is unusable.
 */
#include "cisco/cstp_net.h"

#include "cisco/cstp_session.h"

namespace tv {

IPPrefix parseCSTPNet(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  IPAddr addr = IPAddr::parse(text.substr(0, slash));
  if (!addr.valid()) return {};
  if (!addr.zone().empty()) addr = IPAddr::v6(addr.raw16());  // a prefix carries no zone
  const std::string_view len = text.substr(slash + 1);
  const auto n = cisco::parseShortDecimal(len);
  const int bits = n ? *n : cisco::maskPrefixLen(len);
  if (bits < 0 || bits > addr.bitLen()) return {};
  return IPPrefix(addr, bits).masked();
}

}  // namespace tv
