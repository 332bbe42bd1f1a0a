// A stand-in for the desktop shell module, for the loader's tests: it carries the export with
// the ABI number it is built with and makes no window.
#include "shell/shell_module_linux.h"

namespace {

int run(const TvShellHost*, const TvShellWindow*) { return 0; }
bool post(void (*)(void*), void*) { return false; }
void action(const char*) {}

const TvShellModule module{TV_SHELL_ABI + STUB_ABI_OFFSET, run, post, action};

}  // namespace

extern "C" const TvShellModule* tarvelin_shell_module(void) { return &module; }
