#pragma once
// HTML character references in text, decoded as HTML5 decodes them: the named references of the
// standard's full table (with the legacy names that need no semicolon) and numeric ones.
#include <cstddef>
#include <string>
#include <string_view>

namespace tv::cisco {

// The text with every character reference replaced by what it stands for; an ampersand that
// starts no reference stays as it is. Runs in time linear in the text.
std::string htmlUnescape(std::string_view text);

namespace detail {
struct HtmlEntity {
  const char* name;   // without the ampersand; with the semicolon where one is required
  const char* value;  // UTF-8
};
extern const HtmlEntity kHtmlEntities[];  // html_entities.cpp, generated
extern const std::size_t kHtmlEntityCount;
}  // namespace detail

}  // namespace tv::cisco
