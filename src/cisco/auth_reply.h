#pragma once
// What the sign-in exchange reads from the server's replies. The replies are not parsed as XML:
// each field is found by a plain forward scan that runs in time linear in the reply, whatever the
// reply holds. "Inside a tag" means up to the next ">"; a tag name matches by its beginning
// ("<form" also finds "<formx"); within a tag the last occurrence of the attribute counts, and
// its value is a non-empty run of characters other than '"' between two '"'.
#include <string>
#include <string_view>
#include <vector>

namespace tv::cisco {

// type="..." of the first <config-auth tag that has one; empty when none does.
std::string replyType(std::string_view reply);
// action="..." of the first <form tag that has one.
std::string formAction(std::string_view reply);
// id="..." of the first <auth tag that has one.
std::string formId(std::string_view reply);
// name="..." of every <input tag that has one, in document order.
std::vector<std::string> fieldNames(std::string_view reply);
// The text of the first <error ...>TEXT</error> whose TEXT is non-empty and holds no "<"; as it
// stands (character references not decoded).
std::string errorText(std::string_view reply);

// "&" as "&amp;", then "<" as "&lt;", then ">" as "&gt;"; quotes stay.
std::string xmlEscape(std::string_view text);

}  // namespace tv::cisco
