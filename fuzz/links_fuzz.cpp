// libFuzzer target for the share-link parsers, the URL and query parsing and base64 (the README
// says how to build and run it).
// Besides crashes and sanitizer findings it checks what must hold for every input.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"
#include "base/trim.h"
#include "check.h"
#include "proxy/links.h"
#include "proxy/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto p = tv::parseLink(in)) {
    const tv::Json& o = p->Outbound;
    check(o.is_object());
    const auto type = o.find("type");
    check(type != o.end() && type->is_string());
    const std::string t = type->get<std::string>();
    check(t == "vmess" || t == "vless" || t == "trojan" || t == "shadowsocks");
    check(o.at("server_port").is_number_integer());
    check(o.at("server").is_string());
    if (o.contains("tls")) check(o["tls"].at("enabled") == tv::Json(true));
    // The outbound can always be written out.
    (void)tv::jsonText(o);
    // Surrounding white space never changes the result.
    const auto again = tv::parseLink(" " + std::string(in) + "\r\n");
    check(again && again->Outbound == o && again->Name == p->Name);
  }

  if (auto u = tv::url::parse(in)) {
    (void)u->hostname();
    (void)u->port();
    const tv::url::Values q = tv::url::parseQuery(u->rawQuery);
    for (const auto& kv : q.pairs()) check(q.has(kv.first));
  }

  // Encoding then decoding gives the bytes back; decoding never throws.
  const auto back = tv::base64Decode(tv::base64Encode(in));
  check(back.ok() && *back == in);
  (void)tv::base64Decode(in);

  const std::string_view trimmed = tv::trimSpace(in);
  check(tv::trimSpace(trimmed) == trimmed);
  check(tv::atoiDefault(in, 7) == tv::atoiDefault(trimmed, 7));
  return 0;
}
