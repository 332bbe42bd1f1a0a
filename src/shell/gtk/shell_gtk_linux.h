#pragma once
// Shared between the window and the tray of the shell module; window thread only.
#include <string>

#include "shell/shell_module_linux.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tv::gtkshell {

struct Shell {
  const TvShellHost* host = nullptr;
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  bool ownMinimise = false;  // the next minimise is the page's, to the taskbar
  bool warnedNoTray = false;
};
extern Shell shell;

void logLine(const std::string& line);
// Evaluates the script in the page, result ignored; false without a page.
bool evalJS(const char* script);
void showMainWindow();
// Hides the window to the tray and says so; minimises it instead when no tray host is there.
void hideToTray();
// Removes the tray icon, stops the engine in the background and destroys the window.
void quitApp();

// The tray (tray_gtk_linux.cpp).
void setupTray();
// True while the icon is shown by a tray host of the desktop.
bool trayPresent();
void removeTrayIcon();
// The notification that the window went to the tray, by the engine's state.
void notifyHidden();

}  // namespace tv::gtkshell
