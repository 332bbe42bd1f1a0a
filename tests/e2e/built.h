#pragma once

#include <string>

// The programs of this build that the end-to-end tests run, and the source tree. Only built.cpp
// is compiled with their absolute paths, so that the compiler cache serves every other end-to-end
// object in any clone. A program the build does not make is "".
namespace tv::test {

std::string devBin();            // tarvelin-dev
std::string devNextBin();        // tarvelin-dev with the next build number
std::string productBin();        // tarvelin
std::string signBin();           // tarvelin-sign
std::string installHelperBin();  // tarvelin-install-update-dev
std::string devCoreBin();        // tarvelin-dev-core
std::string singBoxBin();        // the proxy core beside its gzip image
std::string shellModule();       // libtarvelin-shell.so
std::string sniWatcher();        // the tray host stand-in
std::string sourceDir();

}  // namespace tv::test
