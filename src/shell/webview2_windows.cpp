/*
 * Finds the installed WebView2 runtime, loads its library directly and builds a browser inside the
 * window of the base class. createWebView2 enters a COM apartment, then the host creates the
 * environment, the window, the controller and the web view, in that order, since each needs the
 * one before or should not appear without it. The runtime answers asynchronously through this
 * thread's messages, so the two creation steps pump them until a handler has stored its result or
 * the time is up. All COM lifetimes rest on the small counted classes at the top.
 */
#include "shell/webview2_windows.h"

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "base/win_text.h"
#include "shell/shell_windows.h"
#include "shell/web_view_windows.h"

namespace tv {
namespace {

// HRESULT is signed; the cast keeps the usual eight digits, as in 0x8000000A for E_PENDING.
std::wstring hex(HRESULT hr) {
  wchar_t buf[16];
  swprintf(buf, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

bool isFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring dllBelow(const std::wstring& folder) {
  std::wstring f = folder;
  while (!f.empty() && (f.back() == L'\\' || f.back() == L'/')) f.pop_back();
  return f + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::wstring clientStateFolder(HKEY root) {
  wchar_t buf[MAX_PATH * 2];
  // One character is held back from the size: the buffer has 520 characters, or 1040 bytes, and
  // 1038 are offered.
  DWORD bytes = sizeof buf - sizeof(wchar_t);
  DWORD type = 0;
  // The flag selects the 32-bit view of the registry even for a 64-bit program. A missing value,
  // one of another type and one too long for the buffer all give an empty result.
  if (RegGetValueW(root, wv2::stableClientState, L"EBWebView",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, &type, buf, &bytes) != ERROR_SUCCESS) {
    return {};
  }
  return buf;
}

// A COM object of one interface besides IUnknown, counted by hand.
template <class I>
class ComObject : public I {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in n because the object, and refs_ with it, may be gone after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  const IID iid_;
  // Starts at 1 for the code that calls new, which must therefore call Release once after handing
  // the object over.
  std::atomic<ULONG> refs_{1};
};

// Owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the reference p already has, without AddRef; hold is for a pointer somebody else
  // keeps owning.
  explicit Ref(T* p) : p_(p) {}  // adopts
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // AddRef comes before reset: if p is the object already held and this is its last reference, the
  // other order would delete it.
  void hold(T* p) {  // takes a new reference
    if (p) p->AddRef();
    reset();
    p_ = p;
  }
  // For calls that write an interface pointer through an output argument. The old reference is
  // released first, because the callee overwrites the pointer without looking at it.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Answers the runtime's questions with fixed values; the setters report success and change
// nothing.
class EnvironmentOptions : public ComObject<wv2::ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions() : ComObject(wv2::IID_EnvironmentOptions) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    return give(L"", v);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(L"", v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  // The oldest runtime whose interfaces are the ones declared here.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    return give(L"86.0.616.0", v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  // Strings handed out are the caller's to free with CoTaskMemFree.
  static HRESULT give(const wchar_t* s, LPWSTR* out) {
    if (!out) return E_POINTER;
    // Includes the terminating zero: the ten characters of the version string need 11 * 2 = 22
    // bytes, an empty string 2.
    const size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    memcpy(*out, s, bytes);
    return S_OK;
  }
};

// A completion handler whose result lands in the caller's variables.
template <class I, class Arg>
class Completion : public ComObject<I> {
 public:
  Completion(const IID& iid, std::function<void(HRESULT, Arg)> done)
      : ComObject<I>(iid), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, Arg arg) override {
    if (done_) done_(hr, arg);
    // One answer is enough; dropping the function also releases what it captured.
    done_ = nullptr;
    return S_OK;
  }
  // An answer after we stopped waiting must not reach the waiter's variables.
  void cancel() { done_ = nullptr; }

 private:
  std::function<void(HRESULT, Arg)> done_;
};

using EnvironmentCompleted =
    Completion<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               wv2::ICoreWebView2Environment*>;
using ControllerCompleted =
    Completion<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               wv2::ICoreWebView2Controller*>;
using ScriptCompleted = Completion<wv2::ICoreWebView2ExecuteScriptCompletedHandler, LPCWSTR>;

// Pumps this thread's messages until done() or the time is up; the runtime answers through them.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // done is asked before the time, so an answer handled in the last round still counts. A
    // remainder below one millisecond is cut to 0 and ends the wait.
    if (left.count() <= 0) return false;
    // Waits for the time left, but at most 100 ms, before asking done again. MWMO_INPUTAVAILABLE
    // also wakes it for messages already seen but still in the queue.
    MsgWaitForMultipleObjectsEx(0, nullptr,
                                static_cast<DWORD>(std::min<long long>(left.count(), 100)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit message was taken off the queue, so it is posted again for the outer loop,
        // which would otherwise never end.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

constexpr auto creationLimit = std::chrono::seconds(30);

// The references are empty until create has filled them, and the methods test them first, because
// window messages arrive before the browser exists.
class WebView2Host : public WebView {
 public:
  // Must happen here: when the base destructor destroys the window, handle no longer leads to this
  // class.
  ~WebView2Host() override { closeController(); }

  Status create(const WebViewOptions& options) {
    auto runtime = loadWebView2Runtime();
    if (!runtime) return runtime.error();
    runtime_ = runtime->module;

    HRESULT envResult = E_PENDING;
    bool envDone = false;
    // The function writes to local variables by reference, so it must be cancelled before create
    // returns; the runtime may hold the handler longer.
    auto* envHandler = new EnvironmentCompleted(
        wv2::IID_EnvironmentCompletedHandler, [&](HRESULT hr, wv2::ICoreWebView2Environment* env) {
          envResult = hr;
          // The runtime's pointer is only lent for the callback, hence hold and its additional
          // reference.
          if (SUCCEEDED(hr)) environment_.hold(env);
          envDone = true;
        });
    auto* opts = new EnvironmentOptions();
    const HRESULT started =
        runtime->createEnvironment(true, 0, options.dataFolder.c_str(), opts, envHandler);
    // Gives up only the creator's reference; the runtime keeps the options alive with its own if
    // it needs them.
    opts->Release();
    if (FAILED(started)) {
      envHandler->Release();
      return Error("WebView2: " +
                   narrow(L"CreateWebViewEnvironmentWithOptionsInternal " + hex(started)));
    }
    const bool answered = pumpUntil([&] { return envDone; }, creationLimit);
    envHandler->cancel();
    envHandler->Release();
    if (!answered) return Error("WebView2: no environment in time");
    if (FAILED(envResult) || !environment_)
      return Error("WebView2: environment " + narrow(hex(envResult)));

    // Made only after the environment, so a missing or refusing runtime never flashes an empty
    // window.
    if (Status s = createWindow(options); !s) return s;
    HRESULT ctlResult = E_PENDING;
    bool ctlDone = false;
    auto* ctlHandler = new ControllerCompleted(wv2::IID_ControllerCompletedHandler,
                                               [&](HRESULT hr, wv2::ICoreWebView2Controller* c) {
                                                 ctlResult = hr;
                                                 if (SUCCEEDED(hr)) controller_.hold(c);
                                                 ctlDone = true;
                                               });
    const HRESULT asked = environment_->CreateCoreWebView2Controller(window(), ctlHandler);
    // A refused request gets no callback to wait for, so the pump is skipped.
    const bool ctlAnswered = SUCCEEDED(asked) && pumpUntil([&] { return ctlDone; }, creationLimit);
    ctlHandler->cancel();
    ctlHandler->Release();
    if (FAILED(asked) || !ctlAnswered || FAILED(ctlResult) || !controller_) {
      destroy();
      // After a timeout ctlResult still has its starting value, and the error shows E_PENDING.
      return Error("WebView2: controller " + narrow(hex(FAILED(asked) ? asked : ctlResult)));
    }
    if (FAILED(controller_->get_CoreWebView2(webView_.put())) || !webView_) {
      destroy();
      return Error("WebView2: no web view");
    }
    // Settings are optional: if they can't be had, the browser keeps its defaults and creation
    // goes on.
    Ref<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(webView_->get_Settings(settings.put())) && settings) {
      settings->put_AreDevToolsEnabled(options.debug);
      settings->put_AreDefaultContextMenusEnabled(options.debug);
    }
    // The WM_SIZE messages of the window's creation came before the controller existed and did
    // nothing, so the first size is set by hand.
    RECT r;
    GetClientRect(window(), &r);
    resized(r);
    controller_->put_IsVisible(TRUE);
    keepFocus_ = options.keepFocus;
    // The window may have taken the focus while the browser was still being made.
    if (GetFocus() == window()) focusBrowser();
    return {};
  }

  void navigate(const std::wstring& url) override {
    if (webView_) webView_->Navigate(url.c_str());
  }

  void evaluate(const std::wstring& script) override {
    if (!webView_) return;
    // Has no function to call, since the result is dropped; it only gives the runtime a valid
    // handler.
    auto* done = new ScriptCompleted(wv2::IID_ExecuteScriptCompletedHandler, nullptr);
    webView_->ExecuteScript(script.c_str(), done);
    done->Release();
  }

 protected:
  void resized(const RECT& r) override {
    if (controller_) controller_->put_Bounds(r);
  }
  bool handle(UINT msg, WPARAM, LPARAM, LRESULT*) override {
    // The browser goes before its window; the base then ends the loop.
    if (msg == WM_DESTROY) closeController();
    // The window itself has nothing to type into: keys go to the page.
    if (msg == WM_SETFOCUS) focusBrowser();
    // False even for the messages used above: the base must still see WM_DESTROY to post the quit
    // message.
    return false;
  }

 private:
  void focusBrowser() {
    if (keepFocus_ && controller_) controller_->MoveFocus(wv2::MoveFocusProgrammatic);
  }
  // Close needs a live controller, so it comes before the release. It runs on WM_DESTROY and again
  // in the destructor, where the emptied references make it do nothing.
  void closeController() {
    webView_.reset();
    if (controller_) controller_->Close();
    controller_.reset();
    environment_.reset();
  }

  bool keepFocus_ = false;
  HMODULE runtime_ = nullptr;  // stays loaded: the runtime's threads run its code
  Ref<wv2::ICoreWebView2Environment> environment_;
  Ref<wv2::ICoreWebView2Controller> controller_;
  Ref<wv2::ICoreWebView2> webView_;
};

}  // namespace

// A folder named by the environment variable is final: if the library isn't there, the result is
// an error and the registry is not tried.
Result<std::wstring> findWebView2Runtime() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", buf, MAX_PATH * 2);
  // 0 means unset or empty. A value of at least the buffer's size means the text did not fit; both
  // lead on to the registry.
  if (n > 0 && n < MAX_PATH * 2) {
    const std::wstring dll = dllBelow(std::wstring(buf, n));
    if (isFile(dll)) return dll;
    return Error("WebView2: no runtime in WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (" + narrow(dll) +
                 ")");
  }
  std::wstring named;
  // The user's own installation wins over the machine's.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const std::wstring folder = clientStateFolder(root);
    if (folder.empty()) continue;
    const std::wstring dll = dllBelow(folder);
    if (isFile(dll)) return dll;
    // Remembered for the error, which can then tell a registered but missing runtime from none at
    // all.
    named = dll;
  }
  if (!named.empty())
    return Error("WebView2: the registered runtime is missing (" + narrow(named) + ")");
  return Error("WebView2: the runtime is not installed");
}

Result<WebView2Runtime> loadWebView2Runtime() {
  auto dll = findWebView2Runtime();
  if (!dll) return dll.error();
  // With this flag the library's own dependencies are looked up beside it instead of beside the
  // program.
  const HMODULE m = LoadLibraryExW(dll->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m)
    return Error("WebView2: cannot load " + narrow(*dll) + ": " + std::to_string(GetLastError()));
  auto fn = reinterpret_cast<wv2::CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(m, wv2::createEnvironmentExport)));
  if (!fn) {
    // Nothing from the library has been used yet, so it can be unloaded; after success it stays.
    FreeLibrary(m);
    return Error("WebView2: " + narrow(*dll) + " has no " + wv2::createEnvironmentExport);
  }
  return WebView2Runtime{m, fn};
}

Result<std::unique_ptr<WebView>> createWebView2(const WebViewOptions& options) {
  // The web view lives in a single-threaded apartment: the window thread's. Called again on the
  // same thread after a failed attempt, this only counts once more.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already entered COM with another apartment kind, so COM is
  // running and the attempt goes on.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return Error("WebView2: CoInitializeEx " + narrow(hex(com)));
  auto host = std::make_unique<WebView2Host>();
  // On failure host goes out of scope, and its destructors close whatever part of the browser and
  // window was made.
  if (Status s = host->create(options); !s) return s.error();
  return std::unique_ptr<WebView>(std::move(host));
}

}  // namespace tv
