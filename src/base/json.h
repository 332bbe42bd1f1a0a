#pragma once
// JSON text of local API answers: compact, keys in ascending order, and <, >, & (and the two
// line separators that break scripts) written as \u escapes, so an answer can never be read as
// markup.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text with the escapes described above and no trailing line break.
std::string jsonText(const Json& value);
// The same for an object whose members keep the order they were added in.
std::string orderedJsonText(const OrderedJson& value);

// Parses text; no exception escapes. nullopt for malformed input.
std::optional<Json> parseJson(std::string_view text);

// A string member of an object; a missing member, one of another type, or a value that is not
// an object reads as "".
std::string stringMember(const Json& object, const char* key);

}  // namespace tv
