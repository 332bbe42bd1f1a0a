#pragma once
// Finding and loading the installed WebView2 runtime without the SDK's loader.
#include <windows.h>

#include <string>

#include "base/error.h"
#include "shell/webview2_com_windows.h"

namespace tv {

// The runtime's EmbeddedBrowserWebView.dll: below WEBVIEW2_BROWSER_EXECUTABLE_FOLDER when that is
// set, else below the folder the stable channel's client state names (the current user's before
// the machine's, in the 32-bit registry view).
Result<std::wstring> findWebView2Runtime();
// The runtime loaded by full path and its environment-creation function.
struct WebView2Runtime {
  HMODULE module = nullptr;
  wv2::CreateEnvironmentFn createEnvironment = nullptr;
};
Result<WebView2Runtime> loadWebView2Runtime();

}  // namespace tv
