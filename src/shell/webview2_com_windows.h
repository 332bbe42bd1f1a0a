/*
 * Describes the binary shape of the browser's COM objects, so that the host can call them and be
 * called back. The program implements the completion handlers and the environment options; the
 * runtime implements the rest. Control passes from the exported creation function to the
 * environment handler, from the environment to the controller handler, and from the controller to
 * the web view and its settings. The trailing numbers are positions in the virtual table, counted
 * from 0, with the three methods of IUnknown at 0 to 2.
 */
#pragma once
// The few WebView2 interfaces the window uses, declared from the published 1.0 interface
// definitions (mingw-w64 has no header for them): each slot in its place, so that calls land on
// the runtime's methods. Slots we never call keep their place under a placeholder name.
#include <windows.h>
// After windows.h, which they need.
#include <unknwn.h>

namespace tv::wv2 {

// A placeholder has no parameters, so it must not be called as it stands: give it its real
// signature first, in the same place.
#define TV_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// The getters and setters alternate, so each number marks a getter and its setter has the next
// one: put_AreDevToolsEnabled is slot 12. Removing an unused pair would shift the ones after it.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
};

// Implemented by the program and called by the runtime once the script has run.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The result is JSON text; it belongs to the caller and is valid only during the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

// The declarations may stop after the last slot needed, here 29, but may not leave a gap before
// it. The compiler can't notice a missing slot: the call would simply run the neighbouring method.
struct ICoreWebView2 : IUnknown {
  // Like the other interface getters, it hands over a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;                  // 6
  // Each add and remove pair fills two slots, so the ten pairs from here cover 7 to 26.
  TV_SLOT(add_NavigationStarting);                                                       // 7
  TV_SLOT(remove_NavigationStarting);
  TV_SLOT(add_ContentLoading);  // 9
  TV_SLOT(remove_ContentLoading);
  TV_SLOT(add_SourceChanged);  // 11
  TV_SLOT(remove_SourceChanged);
  TV_SLOT(add_HistoryChanged);  // 13
  TV_SLOT(remove_HistoryChanged);
  TV_SLOT(add_NavigationCompleted);  // 15
  TV_SLOT(remove_NavigationCompleted);
  TV_SLOT(add_FrameNavigationStarting);  // 17
  TV_SLOT(remove_FrameNavigationStarting);
  TV_SLOT(add_FrameNavigationCompleted);  // 19
  TV_SLOT(remove_FrameNavigationCompleted);
  TV_SLOT(add_ScriptDialogOpening);  // 21
  TV_SLOT(remove_ScriptDialogOpening);
  TV_SLOT(add_PermissionRequested);  // 23
  TV_SLOT(remove_PermissionRequested);
  TV_SLOT(add_ProcessFailed);  // 25
  TV_SLOT(remove_ProcessFailed);
  TV_SLOT(AddScriptToExecuteOnDocumentCreated);  // 27
  TV_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR javaScript,
                ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
};

// COREWEBVIEW2_MOVE_FOCUS_REASON.
enum MoveFocusReason : int { MoveFocusProgrammatic = 0, MoveFocusNext = 1, MoveFocusPrevious = 2 };

// Ties a browser to a parent window: size, visibility, focus and lifetime are handled here, the
// page itself through the web view of slot 25.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;  // 5
  // The rectangle goes by value and is in the parent's client coordinates.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
  TV_SLOT(get_ZoomFactor);  // 7
  TV_SLOT(put_ZoomFactor);
  TV_SLOT(add_ZoomFactorChanged);  // 9
  TV_SLOT(remove_ZoomFactorChanged);
  TV_SLOT(SetBoundsAndZoomFactor);  // 11
  // MoveFocusReason has int as its fixed underlying type, so the argument has the size of a C
  // enumeration here.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;  // 12
  TV_SLOT(add_MoveFocusRequested);  // 13
  TV_SLOT(remove_MoveFocusRequested);
  TV_SLOT(add_GotFocus);  // 15
  TV_SLOT(remove_GotFocus);
  TV_SLOT(add_LostFocus);  // 17
  TV_SLOT(remove_LostFocus);
  TV_SLOT(add_AcceleratorKeyPressed);  // 19
  TV_SLOT(remove_AcceleratorKeyPressed);
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;        // 23
  // Shuts the browser down. Releasing the last reference is no substitute for an orderly end, so
  // the host calls this first.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                    // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;  // 25
};

// Delivers the controller or a failure code; a handler that wants to keep the controller must add
// a reference before it returns.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Controller* controller) = 0;
};

// Only the first own slot is declared; a further method needs all slots before it declared as
// well.
struct ICoreWebView2Environment : IUnknown {
  // Returning success only means that the work has begun. The outcome comes later through handler,
  // on the calling thread and by way of its message loop.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Environment* environment) = 0;
};

// Here the runtime is the caller, so all eight slots, 3 to 10, need a working implementation and
// none can be a placeholder.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // The string getters return memory from CoTaskMemAlloc, which the caller frees.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR*) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR*) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR*) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL*) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) = 0;
};

#undef TV_SLOT

// {B96D755E-0319-4E92-A296-23436F46A1FC}
inline constexpr IID IID_Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// {4D00C0D1-9434-4EB6-8078-8697A560334F}
inline constexpr IID IID_Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
// {76ECEACB-0462-4D94-AC83-423A6793775E}
inline constexpr IID IID_WebView = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
// {E562E4F0-D7FA-43AC-8D71-C05150499F00}
inline constexpr IID IID_Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
// {2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}
inline constexpr IID IID_EnvironmentOptions = {
    0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr IID IID_EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr IID IID_ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// {49511172-CC67-4BCA-9923-137112F4C4CC}
inline constexpr IID IID_ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};

// The runtime's environment-creation export.
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
    bool, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// A narrow string, because GetProcAddress takes export names in no wide form.
inline constexpr char createEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
// The stable channel's client-state key.
inline constexpr wchar_t stableClientState[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

}  // namespace tv::wv2
