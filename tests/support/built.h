#pragma once

#include <string>

// The programs and files of this build that the tests, the benchmarks and the demo service run
// or read, and the source tree. Only built_linux.cpp is compiled with their absolute paths, so
// that the compiler cache serves every other object in any clone. What the build does not make
// is "".
namespace tv::test {

std::string devBin();            // tarvelin-dev
std::string devNextBin();        // tarvelin-dev with the next build number
std::string productBin();        // tarvelin
std::string signBin();           // tarvelin-sign
std::string installHelperBin();  // tarvelin-install-update-dev
std::string devCoreBin();        // tarvelin-dev-core
std::string coreGz();            // the proxy core's gzip image that the product build carries
std::string singBoxBin();        // the proxy core beside its gzip image
std::string shellModule();       // libtarvelin-shell.so
std::string sniWatcher();        // the tray host stand-in
std::string srsCompileBin();     // tarvelin-srs-compile
std::string stubShellModule();     // a stand-in shell module of this build
std::string oldStubShellModule();  // one of another build
std::string windowsBinDir();     // where scripts/build-win.sh leaves the Windows executables
std::string sourceDir();

}  // namespace tv::test
