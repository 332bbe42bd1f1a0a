/*
 * Each function returns a path macro set by the build, which makes this the one object to
 * recompile when a path changes.
 */
#include "e2e/built.h"

#ifndef TARVELIN_DEV_CORE_BIN
// One guard covers both macros, so a build that defines the first must define TARVELIN_SINGBOX_BIN
// as well.
#define TARVELIN_DEV_CORE_BIN ""
#define TARVELIN_SINGBOX_BIN ""
#endif

namespace tv::test {

std::string devBin() { return TARVELIN_DEV_BIN; }
std::string devNextBin() { return TARVELIN_DEV_NEXT_BIN; }
std::string productBin() { return TARVELIN_PRODUCT_BIN; }
std::string signBin() { return TARVELIN_SIGN_BIN; }
std::string installHelperBin() { return TARVELIN_INSTALL_HELPER_BIN; }
std::string devCoreBin() { return TARVELIN_DEV_CORE_BIN; }
std::string singBoxBin() { return TARVELIN_SINGBOX_BIN; }
std::string shellModule() { return TARVELIN_SHELL_MODULE; }
std::string sniWatcher() { return TARVELIN_SNI_WATCHER; }
std::string sourceDir() { return TARVELIN_SOURCE_DIR; }

}  // namespace tv::test
