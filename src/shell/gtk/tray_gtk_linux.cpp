// The tray icon as a StatusNotifierItem (ayatana-appindicator) with its menu, and the
// notifications through the desktop's notification service (libnotify).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include "shell/gtk/shell_gtk_linux.h"
#include "shell/desktop.h"

namespace tv::gtkshell {
namespace {

AppIndicator* indicator = nullptr;
guint watcherWatch = 0;
bool hostThere = false;  // a StatusNotifierWatcher owns its name on the session bus
bool notifyReady = false;

GtkWidget* menuItem(GtkWidget* menu, const char* label, void (*activate)()) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect_swapped(item, "activate", G_CALLBACK(activate), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

void showFromMenu() { showMainWindow(); }
void disconnectFromMenu() { shell.host->stopEngine(shell.host->ctx); }  // the window stays as it is
void quitFromMenu() { quitApp(); }

}  // namespace

void setupTray() {
  // Which desktop shows the icon can change while the program runs (a panel restarting); the
  // window hides to the tray only while one does.
  watcherWatch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) { hostThere = true; },
      [](GDBusConnection*, const gchar*, gpointer) { hostThere = false; }, nullptr, nullptr);

  indicator =
      app_indicator_new("tarvelin", "network-vpn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, "Tarvelin");
  GtkWidget* menu = gtk_menu_new();
  menuItem(menu, "نمایش Tarvelin", showFromMenu);
  separator(menu);
  menuItem(menu, "قطع اتصال", disconnectFromMenu);
  separator(menu);
  menuItem(menu, "خروج", quitFromMenu);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  notifyReady = notify_init("Tarvelin");
}

bool trayPresent() { return indicator && hostThere; }

void removeTrayIcon() {
  if (indicator) {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
    indicator = nullptr;
  }
  if (watcherWatch) {
    g_bus_unwatch_name(watcherWatch);
    watcherWatch = 0;
  }
  hostThere = false;
}

void notifyHidden() {
  if (!notifyReady || !trayPresent()) return;
  char name[512];
  const bool connected = shell.host->engineState(shell.host->ctx, name, sizeof name);
  const BalloonText notice = hiddenBalloon(connected, name);
  NotifyNotification* n =
      notify_notification_new(notice.title.c_str(), notice.text.c_str(), "network-vpn");
  notify_notification_set_app_name(n, "Tarvelin");
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    logLine(std::string("هشدار: اعلان نمایش داده نشد: ") + (err ? err->message : ""));
  }
  if (err) g_error_free(err);
  g_object_unref(n);
}

}  // namespace tv::gtkshell
