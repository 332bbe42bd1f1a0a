#include "cisco/auth_reply.h"

#include <optional>
#include <utility>

namespace tv::cisco {

namespace {

constexpr auto npos = std::string_view::npos;

struct Match {
  std::size_t value;  // first character of the value
  std::size_t end;    // its closing quote
};

// The first tag at or after `from` that begins with `tag` and holds `attr` (for example
// `type="`) followed by a value. Each stretch up to a ">" is looked at no more than twice.
std::optional<Match> findTagAttr(std::string_view s, std::string_view tag, std::string_view attr,
                                 std::size_t from) {
  const std::size_t lastQuote = s.rfind('"');
  std::size_t pos = from;
  for (;;) {
    const std::size_t open = s.find(tag, pos);
    if (open == npos) return std::nullopt;
    const std::size_t inside = open + tag.size();
    const std::size_t gt = s.find('>', inside);
    const std::string_view region = s.substr(inside, (gt == npos ? s.size() : gt) - inside);
    // From the last occurrence backwards: the first that has a value is the match, for this
    // tag and for every later tag that ends at the same ">".
    for (std::size_t at = region.size(); region.size() >= attr.size();) {
      const std::size_t p = region.rfind(attr, std::min(at, region.size() - attr.size()));
      if (p == npos) break;
      const std::size_t v = inside + p + attr.size();
      if (v < s.size() && s[v] != '"' && lastQuote != npos && lastQuote > v)
        return Match{v, s.find('"', v)};
      if (p == 0) break;
      at = p - 1;
    }
    if (gt == npos) return std::nullopt;
    pos = gt + 1;
  }
}

std::string attrValue(std::string_view s, std::string_view tag, std::string_view attr) {
  const auto m = findTagAttr(s, tag, attr, 0);
  return m ? std::string(s.substr(m->value, m->end - m->value)) : std::string();
}

}  // namespace

std::string replyType(std::string_view reply) {
  return attrValue(reply, "<config-auth", "type=\"");
}

std::string formAction(std::string_view reply) { return attrValue(reply, "<form", "action=\""); }

std::string formId(std::string_view reply) { return attrValue(reply, "<auth", "id=\""); }

std::vector<std::string> fieldNames(std::string_view reply) {
  std::vector<std::string> names;
  for (std::size_t pos = 0;;) {
    const auto m = findTagAttr(reply, "<input", "name=\"", pos);
    if (!m) return names;
    names.emplace_back(reply.substr(m->value, m->end - m->value));
    pos = m->end + 1;
  }
}

std::string errorText(std::string_view reply) {
  constexpr std::string_view close = "</error>";
  for (std::size_t pos = 0;;) {
    const std::size_t open = reply.find("<error", pos);
    if (open == npos) return {};
    const std::size_t gt = reply.find('>', open + 6);
    if (gt == npos) return {};
    const std::size_t lt = reply.find('<', gt + 1);
    if (lt == npos) return {};
    if (lt > gt + 1 && reply.substr(lt, close.size()) == close)
      return std::string(reply.substr(gt + 1, lt - gt - 1));
    // No tag starts between the ">" and this "<": the next candidate is at or after it.
    pos = lt;
  }
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tv::cisco
