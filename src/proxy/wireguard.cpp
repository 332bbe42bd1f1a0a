/*
 * Turns a WireGuard configuration text into the JSON endpoint object of the proxy core.
 * wgToEndpoint first collects the key=value lines into one table with lower-case keys, then builds
 * the peer and the endpoint around it from that table. Absent keys read as empty strings, which
 * the number and list helpers turn into defaults, so a conversion yields an object even for empty
 * text.
 */
#include "proxy/wireguard.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>

#include "base/ascii.h"
#include "base/hostport.h"
#include "base/trim.h"

namespace tv {
namespace {

// The configuration's blanks are the ASCII ones.
std::string_view trim(std::string_view s) { return trimChars(s, " \t\n\v\f\r"); }

// A decimal integer with an optional sign and nothing else around it.
std::optional<std::int64_t> decimal(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is dropped here; "+-5" would otherwise
  // pass as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Empty text, trailing characters and values beyond 64 bits all give nullopt, which lets callers
  // apply their default with value_or.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string lookup(const std::map<std::string, std::string>& table, const std::string& key) {
  const auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

Json toJsonList(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

std::vector<std::string> prefixList(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto comma = text.find(',');
    const auto entry = trim(text.substr(0, comma));
    // The core takes prefixes only; a bare address is the host itself.
    if (!entry.empty()) {
      out.emplace_back(entry);
      if (entry.find('/') == std::string_view::npos) {
        out.back() += entry.find(':') == std::string_view::npos ? "/32" : "/128";
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (out.empty()) out.emplace_back("0.0.0.0/0");
  return out;
}

Json wgToEndpoint(std::string_view text) {
  // Section headers are ignored on purpose: the keys of all sections share one table, and with
  // several peers the last value of each key wins.
  std::map<std::string, std::string> table;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '[' || line.front() == '#') continue;
    // Splitting at the first "=" keeps the "=" padding of a base64 key in the value.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    table[asciiLower(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
  }

  std::string address;
  std::int64_t port = 0;
  // An endpoint that does not split leaves the address empty and the port 0.
  if (const auto hp = splitHostPort(lookup(table, "endpoint"))) {
    address = hp->first;
    port = decimal(hp->second).value_or(0);
  }
  Json peer = {
      {"address", address},
      {"port", port},
      {"public_key", lookup(table, "publickey")},
      {"persistent_keepalive_interval", decimal(lookup(table, "persistentkeepalive")).value_or(25)},
  };
  if (const auto psk = lookup(table, "presharedkey"); !psk.empty()) peer["pre_shared_key"] = psk;
  std::string allowed = lookup(table, "allowedips");
  // Filled in before prefixList, whose own fallback covers IPv4 only.
  if (trim(allowed).empty()) allowed = "0.0.0.0/0, ::/0";
  peer["allowed_ips"] = toJsonList(prefixList(allowed));

  return {
      {"type", "wireguard"},
      {"address", toJsonList(prefixList(lookup(table, "address")))},
      {"private_key", lookup(table, "privatekey")},
      {"mtu", decimal(lookup(table, "mtu")).value_or(1420)},
      {"peers", Json::array({std::move(peer)})},
  };
}

}  // namespace tv
