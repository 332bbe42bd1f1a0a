#pragma once
// The web view component: a top-level window of our own with a browser inside, its message loop
// and the queue of functions run on its thread. The real one hosts WebView2; tests put a plain
// window behind the same interface.
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace tv {

struct WebViewOptions {
  bool debug = false;  // browser context menu and developer tools
  std::wstring dataFolder;
  std::wstring title = L"Tarvelin";
  int width = 0;
  int height = 0;
  int iconResource = 1;
  bool centred = true;
  bool keepFocus = true;  // the keyboard focus goes on into the browser whenever the window gets it
};

// Owns the top-level window: its class, procedure, loop and dispatch queue. Subclasses put the
// browser inside.
class WebView {
 public:
  virtual ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  HWND window() const { return hwnd_.load(); }
  virtual void navigate(const std::wstring& url) = 0;
  // Runs script in the page, asynchronously; the result is dropped.
  virtual void evaluate(const std::wstring& script) = 0;
  // Runs the message loop on this thread until the window is destroyed.
  void run();
  // Queues fn for the window's thread; from any thread.
  void dispatch(std::function<void()> fn);
  // Asks the window to close (destroys it); harmless when it is gone already.
  void destroy();

 protected:
  WebView() = default;
  // Makes the window with the options' title, size, icon and placement.
  Status createWindow(const WebViewOptions& options);
  // The browser follows the window's client area.
  virtual void resized(const RECT&) {}
  // Messages of the subclass, before the component's own handling; true when handled.
  virtual bool handle(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void runQueue();

  std::atomic<HWND> hwnd_{nullptr};  // null once the window is gone
  std::mutex queueMu_;
  std::deque<std::function<void()>> queue_;
};

// Makes the web view; an error when none can be made (the runtime missing or refusing).
using WebViewFactory = std::function<Result<std::unique_ptr<WebView>>(const WebViewOptions&)>;
// The factory runDedicatedWindow uses; the WebView2 host unless a test put another.
void setWebViewFactory(WebViewFactory factory);
WebViewFactory webViewFactory();

// The WebView2 host.
Result<std::unique_ptr<WebView>> createWebView2(const WebViewOptions& options);

}  // namespace tv
