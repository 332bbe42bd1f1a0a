#pragma once
#include <string>

namespace tv {

// Local wall-clock time as "15:04:05".
std::string localTimeStamp();
// Local wall-clock date and time as "2006-01-02 15:04:05".
std::string localDateTimeStamp();

}  // namespace tv
