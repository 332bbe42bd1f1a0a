#pragma once
// The plain-text source lists of the bypass rule sets (data/rules/). Every list has one entry
// per line; blank lines and lines beginning with "#" are skipped. An error names the source and
// the line, so a damaged list stops the build instead of producing a wrong rule set.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proxy/ruleset.h"

namespace tv::srs {

// Domain names. When a line has several columns (blank- or tab-separated), the last one is the
// name, so the public-suffix list can carry each entry beside its ASCII form. Names are
// lower-cased; letters, digits, "-" and "." only, an optional leading "." (subdomains only),
// no empty labels.
Result<std::vector<std::string>> parseNameList(std::string_view text, std::string_view source);
// Inclusive ranges "first-last" of IPv4 or IPv6 addresses.
Result<std::vector<IPRange>> parseRangeList(std::string_view text, std::string_view source);
// Prefixes "address/length" without host bits.
Result<std::vector<IPRange>> parseCIDRList(std::string_view text, std::string_view source);

}  // namespace tv::srs
