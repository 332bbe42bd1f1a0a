/*
 * Turns JSON values into compact text that can stand inside HTML or script, and reads JSON without
 * throwing on bad syntax. Escaping runs on the finished text: the replaced characters occur there
 * only inside strings, so a parser reads back the same value.
 */
#include "base/json.h"

namespace tv {

namespace {

std::string escapeMarkup(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are three bytes in UTF-8, E2 80 A8 and E2 80 A9, so two more are
      // skipped.
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string jsonText(const Json& value) {
  // Invalid UTF-8 becomes U+FFFD instead of making dump throw.
  return escapeMarkup(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string orderedJsonText(const OrderedJson& value) {
  return escapeMarkup(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

std::optional<Json> parseJson(std::string_view text) {
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string stringMember(const Json& object, const char* key) {
  const auto it = object.find(key);  // end() for a value that is not an object
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tv
