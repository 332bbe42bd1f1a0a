// The desktop shell module: the main window (GTK 3 with a WebKitGTK web view), its actions, and
// its close handling. Everything here runs on the window thread except post and action, which
// only queue work for it.
#include "shell/gtk/shell_gtk_linux.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "shell/desktop.h"

namespace tv::gtkshell {

Shell shell;

namespace {

std::atomic<bool> running{false};

const char* const closeTitle = "بستن Tarvelin";
const char* const closeText =
    "میخواهید Tarvelin در پسزمینه فعال بماند؟\n\n«بله» = مینیمایز به تری و حفظ اتصال\n«خیر» = قطع "
    "اتصال و خروج کامل\n«لغو» = بازگشت به برنامه";

WindowSize windowSize(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return scaleWindowSize(400, 700, 0, WindowSize{area.width, area.height});
}

// The native question when the page cannot answer a close request.
int askOnClose() {
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(shell.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", closeText);
  gtk_window_set_title(GTK_WINDOW(dialog), closeTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "بله", GTK_RESPONSE_YES, "خیر", GTK_RESPONSE_NO, "لغو",
                         GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_object_ref(dialog);  // it goes with the window when the program is ended meanwhile
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return answer;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  if (shell.host->uiAlive(shell.host->ctx) &&
      evalJS("window.onCloseRequested&&window.onCloseRequested()")) {
    return TRUE;  // the page shows its own close dialog
  }
  static bool asking = false;
  if (asking) return TRUE;  // the question is already open
  asking = true;
  const int answer = askOnClose();
  asking = false;
  if (!shell.window) return TRUE;  // ended meanwhile (a termination signal)
  switch (answer) {
    case GTK_RESPONSE_YES:
      hideToTray();
      break;
    case GTK_RESPONSE_NO:
      quitApp();
      break;
    default:  // Cancel, Escape or the dialog's own close: the window stays as it was
      break;
  }
  return TRUE;
}

// A minimise by the window manager or the taskbar hides to the tray, as the system's minimise
// does on Windows; the page's own minimise button goes to the taskbar.
gboolean onWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer) {
  if (!(ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  if (!(ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  if (shell.ownMinimise) {
    shell.ownMinimise = false;
  } else if (trayPresent()) {
    hideToTray();
  }
  return FALSE;
}

gboolean onTermination(gint fd, GIOCondition, gpointer) {
  signalfd_siginfo info;
  while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  quitApp();
  return G_SOURCE_REMOVE;
}

void dragWindow() {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(shell.window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(shell.window), 1, x, y, GDK_CURRENT_TIME);
}

void runAction(const std::string& name) {
  if (!shell.window) return;
  if (name == "minimize") {
    hideToTray();
  } else if (name == "quit") {
    quitApp();
  } else if (name == "show") {
    showMainWindow();
  } else if (name == "min") {
    shell.ownMinimise = true;
    gtk_window_iconify(GTK_WINDOW(shell.window));
  } else if (name == "drag") {
    dragWindow();
  }
}

struct Queued {
  void (*fn)(void*);
  void* arg;
};

gboolean runQueued(gpointer p) {
  auto* q = static_cast<Queued*>(p);
  q->fn(q->arg);
  delete q;
  return G_SOURCE_REMOVE;
}

// The page's own mark of its first content painted (first-contentful-paint), read once it has
// loaded: a window left blank shows in the log by the line's absence, and the window's
// benchmark reads the figure from there.
const char* const firstPaintScript = R"(
  const at = (e) => performance.timeOrigin + e.startTime;
  const seen = performance.getEntriesByName('first-contentful-paint');
  if (seen.length) return at(seen[0]);
  return await new Promise((resolve) => {
    new PerformanceObserver((list, observer) => {
      const e = list.getEntriesByName('first-contentful-paint');
      if (!e.length) return;
      observer.disconnect();
      resolve(at(e[0]));
    }).observe({type: 'paint'});
  });)";

double startedMs = 0;

void onFirstPaint(GObject* view, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
  if (!value) {  // the window went first, or the engine keeps no paint marks
    if (err) g_error_free(err);
    return;
  }
  if (jsc_value_is_number(value)) {
    const double ms = jsc_value_to_double(value) - startedMs;
    logLine("صفحه " + std::to_string(std::lround(ms)) +
            " میلی‌ثانیه پس از شروع برنامه در پنجره نقش بست");
  }
  g_object_unref(value);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool asked = false;
  if (event != WEBKIT_LOAD_FINISHED || asked) return;
  asked = true;
  webkit_web_view_call_async_javascript_function(view, firstPaintScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, onFirstPaint, nullptr);
}

void setIcon(const TvShellWindow* w) {
  if (!w->icon || w->iconSize == 0) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  if (gdk_pixbuf_loader_write(loader, w->icon, w->iconSize, &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
      gtk_window_set_icon(GTK_WINDOW(shell.window), icon);
      gtk_window_set_default_icon(icon);
    }
  } else {
    logLine(std::string("هشدار: آیکون پنجره خوانده نشد: ") + (err ? err->message : ""));
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (err) g_error_free(err);
  g_object_unref(loader);
}

int run(const TvShellHost* host, const TvShellWindow* w) {
  shell.host = host;
  if (!gtk_init_check(nullptr, nullptr)) {
    logLine("WebKitGTK در دسترس نبود؛ بازگشت به مرورگر: نمایشگر باز نشد");
    return 0;
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", w->dataDir, "base-cache-directory", w->dataDir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  shell.view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // No browser context menu over the page.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(shell.window);
  gtk_window_set_title(win, "Tarvelin");
  gtk_window_set_decorated(win, FALSE);  // the page draws the title bar
  gtk_window_set_resizable(win, FALSE);
  const WindowSize size = windowSize(gtk_widget_get_display(shell.window));
  gtk_widget_set_size_request(view, size.width, size.height);
  gtk_window_set_default_size(win, size.width, size.height);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  setIcon(w);
  gtk_container_add(GTK_CONTAINER(shell.window), view);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(onWindowState), nullptr);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     shell.window = nullptr;
                     shell.view = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  guint termination = 0;
  if (w->terminationFd >= 0) {
    termination = g_unix_fd_add(w->terminationFd, G_IO_IN, onTermination, nullptr);
  }

  setupTray();
  startedMs = w->startedMs;
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  webkit_web_view_load_uri(shell.view, w->url);
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(view);
  running.store(true);
  gtk_main();
  running.store(false);
  removeTrayIcon();
  if (termination) g_source_remove(termination);
  if (shell.window) gtk_widget_destroy(shell.window);
  return 1;
}

bool post(void (*fn)(void*), void* arg) {
  if (!running.load()) return false;
  g_idle_add(runQueued, new Queued{fn, arg});
  return true;
}

void action(const char* name) {
  if (!running.load()) return;
  auto* copy = new std::string(name);
  g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<std::string> n(static_cast<std::string*>(p));
        runAction(*n);
        return G_SOURCE_REMOVE;
      },
      copy);
}

const TvShellModule module{TV_SHELL_ABI, run, post, action};

}  // namespace

void logLine(const std::string& line) { shell.host->log(shell.host->ctx, line.c_str()); }

bool evalJS(const char* script) {
  if (!shell.view) return false;
  webkit_web_view_evaluate_javascript(shell.view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return true;
}

void showMainWindow() {
  if (!shell.window) return;
  // Deiconified first: a window the window manager minimised before it was hidden would map
  // minimised again.
  gtk_window_deiconify(GTK_WINDOW(shell.window));
  gtk_widget_show(shell.window);
  gtk_window_present(GTK_WINDOW(shell.window));
}

void hideToTray() {
  if (!shell.window) return;
  if (!trayPresent()) {
    // Hidden with no tray to bring it back from, the window would be lost to the user.
    if (!shell.warnedNoTray) {
      logLine(
          "هشدار: میزبان سینی سیستم در دسترس نیست؛ پنجره به جای پنهان شدن کوچک "
          "می‌شود");
      shell.warnedNoTray = true;
    }
    shell.ownMinimise = true;
    gtk_window_iconify(GTK_WINDOW(shell.window));
    return;
  }
  gtk_widget_hide(shell.window);
  notifyHidden();
}

void quitApp() {
  removeTrayIcon();
  shell.host->stopEngine(shell.host->ctx);
  if (shell.window) gtk_widget_destroy(shell.window);
}

}  // namespace tv::gtkshell

extern "C" __attribute__((visibility("default"))) const TvShellModule* tarvelin_shell_module(void) {
  return &tv::gtkshell::module;
}
