// A WebView2 runtime of our own for the tests: EmbeddedBrowserWebView.dll with the same
// environment-creation export and the declared interfaces, answering asynchronously through the
// caller's message loop as the real runtime does. Its "browser" is a child window; what the host
// asks of it is written to a log the test reads through fakeWebView2Log.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/webview2_com_windows.h"

using namespace tv::wv2;

namespace {

// Guards logText and also the append to the log file, since note holds it for its whole run. Lines
// from two threads therefore land in the same order in both places.
std::mutex logMu;
std::wstring logText;
// Number of Obj instances alive. The constructor raises it and the destructor lowers it, so a
// reference the host forgot to release shows as a count above zero in fakeWebView2Live.
std::atomic<int> live{0};

// With TV_FAKE_WEBVIEW2_LOG set, each line also goes to that file, for a benchmark that watches
// from outside the process.
const std::wstring& logFile() {
  // The variable is read once, on the first call. Setting it after the first note has no effect.
  static const std::wstring path = [] {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"TV_FAKE_WEBVIEW2_LOG", buf, MAX_PATH);
    // On success n is the length without the terminator; when the buffer is too small it is the
    // size needed, which is at least MAX_PATH. Checking both ends turns an unset, empty or
    // overlong value into an empty path, meaning no file.
    return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
  }();
  return path;
}

void note(const std::wstring& s) {
  std::lock_guard lock(logMu);
  logText += s + L"\n";
  if (logFile().empty()) return;
  const std::wstring line = s + L"\n";
  // The first conversion only measures. The length is passed explicitly, so no terminator is
  // counted and bytes ends up with exactly the UTF-8 text of the line.
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(), n,
                      nullptr, nullptr);
  // Append access makes each write land at the end of the file, and the share flags let another
  // process have it open meanwhile. The file is opened and closed for every line, so a watcher
  // sees each one at once.
  const HANDLE f = CreateFileW(logFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that can't be opened costs only the file copy; the line is already in logText.
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

// Runs fn later, from the calling thread's message loop.
std::mutex laterMu;
// Work waiting for a timer, in the order it was handed to later. Guarded by laterMu.
std::vector<std::function<void()>> laterQueue;
// Drains the whole queue, not one entry per timer. If later is called twice before the first timer
// fires, that timer runs both functions in order and the second finds the queue empty.
void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
  // SetTimer makes a repeating timer, so it is stopped first; otherwise it would go on firing
  // every 10 ms.
  KillTimer(nullptr, id);
  std::vector<std::function<void()>> q;
  {
    // The queue is taken under the lock but run outside it. A completion handler may call back
    // into ExecuteScript, which calls later and locks laterMu again; holding it here would
    // deadlock. Work added that way waits for its own timer.
    std::lock_guard lock(laterMu);
    q.swap(laterQueue);
  }
  for (auto& fn : q) fn();
}
void later(std::function<void()> fn) {
  {
    std::lock_guard lock(laterMu);
    laterQueue.push_back(std::move(fn));
  }
  // With no window, the system picks a fresh timer id and passes it to runLater. The callback
  // comes through message dispatch, so nothing runs until the calling thread pumps messages. The
  // entry is queued before the timer is set, so the callback finds it.
  SetTimer(nullptr, 0, 10, runLater);
}

// Reference counting shared by the fake COM objects. An object starts with one reference that
// belongs to whoever created it, and deletes itself when the count reaches zero, so instances must
// come from new.
template <class I>
class Obj : public I {
 public:
  Obj(const IID& iid, const wchar_t* name) : iid_(iid), name_(name) { ++live; }
  // Virtual because Release deletes through this base while the object is a Settings, WebView,
  // Controller or Environment. The log line tells a test when the last reference went.
  virtual ~Obj() {
    --live;
    note(std::wstring(L"released ") + name_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Answers for IUnknown and the one interface given to the constructor. Success adds a
    // reference that the caller must release; anything else sets the result to null.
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
    // The new count is kept in a local because refs_ no longer exists after delete this.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  const IID iid_;
  // The pointer is stored, not the text, so it must outlive the object; the classes below pass
  // string literals.
  const wchar_t* name_;
  std::atomic<ULONG> refs_{1};
};

// Widens char by char, which is right for ASCII. It is used for the method names that NOTE_SLOT
// turns into text.
std::wstring widen(const char* s) { return std::wstring(s, s + strlen(s)); }

// A slot the host must never call: calling it shows in the log.
#define NOTE_SLOT(name)                       \
  HRESULT STDMETHODCALLTYPE name() override { \
    note(L"unexpected " + widen(#name));      \
    return E_NOTIMPL;                         \
  }

// Records what the host sets without storing it. A call to put_IsScriptEnabled(FALSE) logs
// "settings IsScriptEnabled=0" and succeeds; the getters report E_NOTIMPL, so nothing can be read
// back.
class Settings : public Obj<ICoreWebView2Settings> {
 public:
  Settings() : Obj(IID_Settings, L"settings") {}
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override {
    return put(L"IsScriptEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
    return put(L"IsWebMessageEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return put(L"AreDefaultScriptDialogsEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
    return put(L"IsStatusBarEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    return put(L"AreDevToolsEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return put(L"AreDefaultContextMenusEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    return put(L"AreHostObjectsAllowed", v);
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
    return put(L"IsZoomControlEnabled", v);
  }

 private:
  HRESULT put(const wchar_t* name, BOOL v) {
    note(std::wstring(L"settings ") + name + L"=" + std::to_wstring(v));
    return S_OK;
  }
};

class WebView : public Obj<ICoreWebView2> {
 public:
  WebView() : Obj(IID_WebView, L"webview") {}
  // Each call makes a new object whose first reference passes to the caller. A host that asks
  // twice must release twice, and the log then shows "released settings" twice.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override {
    *s = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  // Logs the address and succeeds at once. Nothing is loaded and no navigation event follows.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    note(std::wstring(L"navigate ") + uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  // These entries keep the methods in the interface's order, which matters because COM calls go by
  // position in the table. The macro overrides with an empty parameter list, so it fits slots the
  // interface declares without parameters.
  NOTE_SLOT(add_NavigationStarting)
  NOTE_SLOT(remove_NavigationStarting)
  NOTE_SLOT(add_ContentLoading)
  NOTE_SLOT(remove_ContentLoading)
  NOTE_SLOT(add_SourceChanged)
  NOTE_SLOT(remove_SourceChanged)
  NOTE_SLOT(add_HistoryChanged)
  NOTE_SLOT(remove_HistoryChanged)
  NOTE_SLOT(add_NavigationCompleted)
  NOTE_SLOT(remove_NavigationCompleted)
  NOTE_SLOT(add_FrameNavigationStarting)
  NOTE_SLOT(remove_FrameNavigationStarting)
  NOTE_SLOT(add_FrameNavigationCompleted)
  NOTE_SLOT(remove_FrameNavigationCompleted)
  NOTE_SLOT(add_ScriptDialogOpening)
  NOTE_SLOT(remove_ScriptDialogOpening)
  NOTE_SLOT(add_PermissionRequested)
  NOTE_SLOT(remove_PermissionRequested)
  NOTE_SLOT(add_ProcessFailed)
  NOTE_SLOT(remove_ProcessFailed)
  NOTE_SLOT(AddScriptToExecuteOnDocumentCreated)
  NOTE_SLOT(RemoveScriptToExecuteOnDocumentCreated)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    note(std::wstring(L"script ") + script);
    // A null handler is accepted: the script is logged and no completion follows.
    if (h) {
      // Keeps the handler alive until the timer fires, as the host may drop its own reference as
      // soon as this call returns. The lambda's Release gives this one back.
      h->AddRef();
      later([h] {
        // The result of a script is passed as JSON, so a script without a value yields the text
        // null, not a null pointer.
        h->Invoke(S_OK, L"null");
        // Release returns the references still held elsewhere, so "left with 0" shows that the
        // host kept none.
        note(L"script handler left with " + std::to_wstring(h->Release()));
      });
    }
    return S_OK;
  }
};

class Controller : public Obj<ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : Obj(IID_Controller, L"controller") {
    // The child starts at 10 by 10 and gets its real size from put_Bounds. If the parent is no
    // longer a window, creation fails and child_ stays null, which put_Bounds and Close allow for.
    child_ = CreateWindowExW(0, L"STATIC", L"fake browser", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                             parent, nullptr, nullptr, nullptr);
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    note(L"visible " + std::to_wstring(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  // A RECT holds edges, while MoveWindow wants a position and a size. Edges 10, 20, 110, 70 are
  // logged as "bounds 100x50" and put the child at 10, 20.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    note(L"bounds " + std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top));
    if (child_) MoveWindow(child_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    return S_OK;
  }
  NOTE_SLOT(get_ZoomFactor)
  NOTE_SLOT(put_ZoomFactor)
  NOTE_SLOT(add_ZoomFactorChanged)
  NOTE_SLOT(remove_ZoomFactorChanged)
  NOTE_SLOT(SetBoundsAndZoomFactor)
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
    note(L"move focus " + std::to_wstring(static_cast<int>(reason)));
    return S_OK;
  }
  NOTE_SLOT(add_MoveFocusRequested)
  NOTE_SLOT(remove_MoveFocusRequested)
  NOTE_SLOT(add_GotFocus)
  NOTE_SLOT(remove_GotFocus)
  NOTE_SLOT(add_LostFocus)
  NOTE_SLOT(remove_LostFocus)
  NOTE_SLOT(add_AcceleratorKeyPressed)
  NOTE_SLOT(remove_AcceleratorKeyPressed)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    note(L"close");
    // Destroying the parent also destroys its children, so the handle may already be dead here.
    // Clearing child_ afterwards makes a second Close log its line and do nothing more.
    if (child_ && IsWindow(child_)) DestroyWindow(child_);
    child_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** w) override {
    *w = new WebView();
    return S_OK;
  }

 private:
  HWND child_ = nullptr;
};

class Environment : public Obj<ICoreWebView2Environment> {
 public:
  Environment() : Obj(IID_Environment, L"environment") {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    // Logs 1 when the parent is a live window at the time of the request. The controller is made
    // later, so the window may be gone by then.
    note(L"controller for a window: " + std::to_wstring(IsWindow(parent) ? 1 : 0));
    h->AddRef();
    later([h, parent] {
      auto* c = new Controller(parent);
      // The controller is lent to the handler for the length of Invoke. A host that wants to keep
      // it must add a reference; otherwise the Release below deletes it and "released controller"
      // appears before the handler's line.
      h->Invoke(S_OK, c);
      c->Release();  // the host keeps its own reference
      note(L"controller handler left with " + std::to_wstring(h->Release()));
    });
    return S_OK;
  }
};

std::wstring takeString(
    ICoreWebView2EnvironmentOptions* o,
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR s = nullptr;
  if (FAILED((o->*get)(&s)) || !s) return L"<none>";
  std::wstring v = s;
  CoTaskMemFree(s);
  return v;
}

}  // namespace

// Entry point the host calls. It logs its arguments, returns S_OK at once, and delivers the
// environment through the handler from the message loop. The handler is used unchecked, so it must
// not be null.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool first, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  note(L"create first=" + std::to_wstring(first) + L" type=" + std::to_wstring(runtimeType) +
       L" data=" + (userDataFolder ? userDataFolder : L"<null>"));
  ICoreWebView2EnvironmentOptions* o = nullptr;
  // Null options and an object without the options interface are logged alike as missing. On
  // success the query added a reference, which is released after the version is read.
  if (options &&
      SUCCEEDED(options->QueryInterface(IID_EnvironmentOptions, reinterpret_cast<void**>(&o)))) {
    note(L"options version=" +
         takeString(o, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion));
    o->Release();
  } else {
    note(L"options missing");
  }
  handler->AddRef();
  later([handler] {
    auto* env = new Environment();
    handler->Invoke(S_OK, env);
    env->Release();
    note(L"environment handler left with " + std::to_wstring(handler->Release()));
  });
  return S_OK;
}

// Returns a pointer into a static copy, so other threads may go on logging while the caller reads.
// The next call overwrites that copy; keep the text, not the pointer.
extern "C" __declspec(dllexport) const wchar_t* fakeWebView2Log() {
  static std::wstring copy;
  std::lock_guard lock(logMu);
  copy = logText;
  return copy.c_str();
}

extern "C" __declspec(dllexport) int fakeWebView2Live() { return live.load(); }
