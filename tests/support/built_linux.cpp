#include "support/built.h"

namespace tv::test {

std::string devBin() { return TARVELIN_DEV_BIN; }
std::string devNextBin() { return TARVELIN_DEV_NEXT_BIN; }
std::string productBin() { return TARVELIN_PRODUCT_BIN; }
std::string signBin() { return TARVELIN_SIGN_BIN; }
std::string installHelperBin() { return TARVELIN_INSTALL_HELPER_BIN; }
std::string devCoreBin() { return TARVELIN_DEV_CORE_BIN; }
std::string coreGz() { return TARVELIN_CORE_GZ; }
std::string singBoxBin() { return TARVELIN_SINGBOX_BIN; }
std::string shellModule() { return TARVELIN_SHELL_MODULE; }
std::string sniWatcher() { return TARVELIN_SNI_WATCHER; }
std::string srsCompileBin() { return TARVELIN_SRS_COMPILE_BIN; }
std::string stubShellModule() { return TARVELIN_STUB_SHELL_MODULE; }
std::string oldStubShellModule() { return TARVELIN_STUB_SHELL_MODULE_OLD; }
std::string windowsBinDir() { return TARVELIN_WINDOWS_BIN_DIR; }
std::string sourceDir() { return TARVELIN_SOURCE_DIR; }

}  // namespace tv::test
