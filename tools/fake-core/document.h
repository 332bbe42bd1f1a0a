#pragma once
// The checks the stand-in core makes on its configuration document before it starts: the
// shape the real core needs to get as far as carrying traffic and answering its control API.
#include <string>

#include "base/json.h"

namespace tv::fakecore {

inline constexpr const char* controllerAddress = "127.0.0.1:9191";

// "" when the document is usable, else the reason it is not.
std::string checkDocument(const Json& doc);

// The control API's secret named by the document ("" when it names none).
std::string controllerSecret(const Json& doc);

}  // namespace tv::fakecore
