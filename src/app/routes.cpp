#include "app/routes.h"

#include <functional>
#include <map>

#include "app/handlers.h"
#include "base/embedded.h"
#include "base/settings.h"

namespace tv {

void writeJSON(net::HttpResponse& w, int status, const Json& value) {
  w.status = status;
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.body = jsonText(value) + "\n";
}

namespace {

using Route = std::function<void(AppState&, const net::HttpRequest&, net::HttpResponse&)>;

const std::map<std::string, Route, std::less<>>& routeTable() {
  static const auto* table = new std::map<std::string, Route, std::less<>>{
      {"/api/login", handleLogin},
      {"/api/status", handleStatus},
      {"/api/connect", handleConnect},
      {"/api/disconnect", handleDisconnect},
      {"/api/logout", handleLogout},
      {"/api/update/check", handleUpdateCheck},
      {"/api/update/apply", handleUpdateApply},
      {"/api/update/progress", handleUpdateProgress},
      {"/api/ping", handlePing},
      {"/api/stats", handleStats2},
      {"/api/logs", handleLogs},
      {"/api/bypass", handleBypass},
      {"/api/pref", handlePref},
      {"/api/exitip", handleExitIP},
      {"/api/diag", handleDiag},
      {"/api/window/minimize", handleWindowAction("minimize")},
      {"/api/window/quit", handleWindowAction("quit")},
      {"/api/window/show", handleWindowAction("show")},
      {"/api/window/min", handleWindowAction("min")},
      {"/api/window/drag", handleWindowAction("drag")},
  };
  return *table;
}

std::string contentTypeFor(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
  static const std::pair<std::string_view, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},              {".png", "image/png"},
      {".ico", "image/x-icon"},              {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [e, t] : types) {
    if (e == ext) return t;
  }
  return "application/octet-stream";
}

void serveStatic(const net::HttpRequest& r, net::HttpResponse& w) {
  std::string_view name = r.path;
  name.remove_prefix(1);  // paths always begin with "/"
  if (name.empty()) name = "index.html";
  auto file = webFiles.find(name);
  if (!file) {
    w.status = 404;
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.body = "404 page not found\n";
    return;
  }
  w.setHeader("Content-Type", contentTypeFor(name));
  w.setHeader("Cache-Control", "no-cache");
  // The page loads nothing from elsewhere and runs no inline script, so an injected tag can
  // neither run nor send anything out.
  w.setHeader("Content-Security-Policy",
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
              "form-action 'none'; frame-ancestors 'none'");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Referrer-Policy", "no-referrer");
  w.body = std::string(*file);
}

bool hostAllowed(const std::string& host, const std::string& port) {
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool originAllowed(const std::string& origin, const std::string& port) {
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

}  // namespace

net::HttpHandler makeRouter(AppState& app, const std::string& listenAddr) {
  const std::string port = listenAddr.substr(listenAddr.rfind(':') + 1);
  return [&app, port](const net::HttpRequest& r, net::HttpResponse& w) {
    // Only the page itself may reach the program: a foreign Host is DNS rebinding, a foreign
    // Origin a cross-site request.
    if (!hostAllowed(r.header("host").value_or(""), port)) {
      writeJSON(w, 403, {{"error", "دسترسی غیرمجاز"}});
      return;
    }
    if (auto origin = r.header("origin"); origin && !originAllowed(*origin, port)) {
      writeJSON(w, 403, {{"error", "دسترسی غیرمجاز"}});
      return;
    }
    const auto& table = routeTable();
    if (auto it = table.find(r.path); it != table.end()) {
      it->second(app, r, w);
      return;
    }
    serveStatic(r, w);
  };
}

}  // namespace tv
