/*
 * Trims header text by giving trimChars one fixed character set.
 */
#include "net/http_text.h"

#include "base/trim.h"

namespace tv::net {

std::string_view trimOWS(std::string_view s) { return trimChars(s, " \t\r\n"); }

}  // namespace tv::net
