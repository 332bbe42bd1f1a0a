/*
 * Implements the window half of the web view: creation, the message loop, and a queue that carries
 * functions from other threads to the window's thread. createWindow passes the object along,
 * procedure ties it to the window on WM_NCCREATE, and from then on each message is offered to the
 * subclass before the handling here. dispatch fills the queue and posts a message; procedure
 * answers it by emptying the queue. Destroying the window ends run through WM_QUIT. The
 * replaceable factory is kept apart, under its own mutex.
 */
#include "shell/web_view_windows.h"

#include <utility>

namespace tv {
namespace {

constexpr wchar_t windowClass[] = L"TarvelinWebView";
// Posted to the window: run the dispatch queue. A window message, unlike a thread message,
// also reaches the window while a message box or a menu runs its own loop.
constexpr UINT runQueueMessage = WM_APP + 2;

std::mutex factoryMu;
WebViewFactory& factorySlot() {
  static WebViewFactory f = createWebView2;
  return f;
}

}  // namespace

// The subclass part is gone by now, so messages sent by this destruction reach the base handle; a
// subclass must release its browser in its own destructor.
WebView::~WebView() { destroy(); }

Status WebView::createWindow(const WebViewOptions& options) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Dark until the page paints (the page is dark).
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOWTEXT + 1));
  wc.lpszClassName = windowClass;
  wc.hIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(options.iconResource),
                                           IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_CREATEDIBSECTION));
  wc.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(options.iconResource),
                                             IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_CREATEDIBSECTION));
  // A second registration in the same process fails harmlessly: the class is already there.
  RegisterClassExW(&wc);

  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (options.centred) {
    // With a 1920 pixel wide screen and a width of 800, x is (1920 - 800) / 2 = 560.
    x = (GetSystemMetrics(SM_CXSCREEN) - options.width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - options.height) / 2;
  }
  const HWND h = CreateWindowExW(0, windowClass, options.title.c_str(), WS_OVERLAPPEDWINDOW, x, y,
                                 options.width, options.height, nullptr, nullptr, module, this);
  if (!h) return Error("CreateWindowExW: " + std::to_string(GetLastError()));
  ShowWindow(h, SW_SHOW);
  UpdateWindow(h);
  return {};
}

void WebView::run() {
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void WebView::dispatch(std::function<void()> fn) {
  {
    std::lock_guard lock(queueMu_);
    queue_.push_back(std::move(fn));
  }
  // The function is queued before the message is posted, so the handler finds it. With no window
  // yet, it waits in the queue until a later dispatch posts.
  if (HWND h = hwnd_) PostMessageW(h, runQueueMessage, 0, 0);
}

// Empties the queue in order, so one message may serve several dispatches and the later ones find
// nothing. The lock is dropped before fn runs: fn may itself call dispatch.
void WebView::runQueue() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queueMu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void WebView::destroy() {
  if (HWND h = hwnd_; h && IsWindow(h)) DestroyWindow(h);
}

LRESULT CALLBACK WebView::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<WebView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<WebView*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no object is tied to
  // the window.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  LRESULT result = 0;
  if (self->handle(msg, wp, lp, &result)) return result;
  switch (msg) {
    case runQueueMessage:
      self->runQueue();
      return 0;
    case WM_SIZE: {
      if (wp == SIZE_MINIMIZED) return 0;  // the browser keeps its size for the restore
      RECT r;
      GetClientRect(hwnd, &r);
      self->resized(r);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    // The last message a window gets. Clearing both links here makes later calls of dispatch and
    // destroy leave the dead handle alone.
    case WM_NCDESTROY:
      self->hwnd_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void setWebViewFactory(WebViewFactory factory) {
  std::lock_guard lock(factoryMu);
  factorySlot() = std::move(factory);
}

WebViewFactory webViewFactory() {
  std::lock_guard lock(factoryMu);
  return factorySlot();
}

}  // namespace tv
