#pragma once
// Share links (vmess://, vless://, trojan://, ss://) to outbound objects of the proxy core.
// Nothing here touches the network or reports an error: a line that cannot be used is rejected
// (nullopt) and the caller skips it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace tv {

struct Parsed {
  std::string Name;
  Json Outbound;  // "type" is always present
};

// Trims the line and dispatches on the exact, case-sensitive prefix. nullopt for a line that is
// not a usable link.
std::optional<Parsed> parseLink(std::string_view line);

// The link with its "vmess://" prefix (a missing prefix is tolerated): base64 of a JSON object.
std::optional<Parsed> parseVmess(std::string_view link);
// A VLESS or Trojan link; kind is "vless" or "trojan".
std::optional<Parsed> parseStandard(std::string_view link, std::string_view kind);
// A Shadowsocks link with its "ss://" prefix, whole-base64 or user-info form.
std::optional<Parsed> parseSS(std::string_view link);

// The outbound's "tls" member.
Json buildTLS(std::string_view serverName, bool insecure, std::string_view alpn);
// The outbound's "transport" member; nullopt for "tcp" and every network without one.
std::optional<Json> buildTransport(std::string_view network, std::string_view path,
                                   std::string_view host, std::string_view serviceName);

// "host:port" (an IPv6 host in square brackets) to host and port; the whole text and def when
// the text is not of that form; def for a port that is not a decimal integer.
std::pair<std::string, std::int64_t> hostAndPort(std::string_view text, std::int64_t def);
// A decimal integer with optional sign, surrounding white space allowed; def otherwise.
std::int64_t atoiDefault(std::string_view text, std::int64_t def);
// Any JSON value as text: a text as it is, a number in shortest decimal form without exponent,
// everything else as compact JSON without leading and trailing double quotes.
std::string toStr(const Json& value);
// def when text is empty after trimming white space, else text unchanged.
std::string orDefault(std::string_view text, std::string_view def);

}  // namespace tv
