#include "app/routes.h"

#include <functional>
#include <map>
#include <memory>

#include "app/handlers.h"
#include "app/own_user_only.h"
#include "base/embedded.h"
#include "base/settings.h"

namespace tv {

namespace {

void writeJSONText(net::HttpResponse& w, int status, std::string text) {
  w.status = status;
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.body = std::move(text) + "\n";
}

}  // namespace

void writeJSON(net::HttpResponse& w, int status, const Json& value) {
  writeJSONText(w, status, jsonText(value));
}

void writeOrderedJSON(net::HttpResponse& w, int status, const OrderedJson& value) {
  writeJSONText(w, status, orderedJsonText(value));
}

namespace {

using Handler = std::function<void(AppState&, const net::HttpRequest&, net::HttpResponse&)>;

enum class Method { Any, PostOnly };

struct Route {
  Handler handler;
  // Routes that change anything take POST only: a link, an image or a form on another site
  // can make the browser send a GET, and must not sign the user out or quit the program.
  Method method;
};

const std::map<std::string, Route, std::less<>>& routeTable() {
  static const auto* table = new std::map<std::string, Route, std::less<>>{
      {"/api/login", {handleLogin, Method::PostOnly}},
      {"/api/status", {handleStatus, Method::Any}},
      {"/api/connect", {handleConnect, Method::PostOnly}},
      {"/api/disconnect", {handleDisconnect, Method::PostOnly}},
      {"/api/logout", {handleLogout, Method::PostOnly}},
      {"/api/update/check", {handleUpdateCheck, Method::Any}},
      {"/api/update/apply", {handleUpdateApply, Method::PostOnly}},
      {"/api/update/progress", {handleUpdateProgress, Method::Any}},
      {"/api/ping", {handlePing, Method::PostOnly}},
      {"/api/stats", {handleStats, Method::Any}},
      {"/api/logs", {handleLogs, Method::Any}},
      // These two read with any method and write only with POST.
      {"/api/bypass", {handleBypass, Method::Any}},
      {"/api/pref", {handlePref, Method::Any}},
      {"/api/exitip", {handleExitIP, Method::Any}},
      {"/api/diag", {handleDiag, Method::Any}},
      {"/api/window/minimize", {handleWindowAction("minimize"), Method::PostOnly}},
      {"/api/window/quit", {handleWindowAction("quit"), Method::PostOnly}},
      {"/api/window/show", {handleWindowAction("show"), Method::PostOnly}},
      {"/api/window/min", {handleWindowAction("min"), Method::PostOnly}},
      {"/api/window/drag", {handleWindowAction("drag"), Method::PostOnly}},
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

void refuse(net::HttpResponse& w) { writeJSON(w, 403, {{"error", "دسترسی غیرمجاز"}}); }

bool hostAllowed(const std::string& host, const std::string& port) {
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool originAllowed(const std::string& origin, const std::string& port) {
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

// Browsers say where a request comes from even when they send no Origin (an image, a link).
bool fetchSiteAllowed(const std::string& site) {
  return site != "cross-site" && site != "same-site";
}

}  // namespace

net::HttpHandler makeRouter(AppState& app, const std::string& listenAddr) {
  const std::string port = listenAddr.substr(listenAddr.rfind(':') + 1);
  return [&app, port](const net::HttpRequest& r, net::HttpResponse& w) {
    // Only the page itself may reach the program: a foreign Host is DNS rebinding, a foreign
    // Origin or fetch site a cross-site request.
    const auto origin = r.header("origin");
    if (!hostAllowed(r.header("host").value_or(""), port) ||
        (origin && !originAllowed(*origin, port)) ||
        !fetchSiteAllowed(r.header("sec-fetch-site").value_or(""))) {
      refuse(w);
      return;
    }
    const auto& table = routeTable();
    if (auto it = table.find(r.path); it != table.end()) {
      if (it->second.method == Method::PostOnly && r.method != "POST") {
        w.setHeader("Allow", "POST");
        writeJSON(w, 405, {{"error", "این درخواست فقط با POST پذیرفته می‌شود"}});
        return;
      }
      it->second.handler(app, r, w);
      return;
    }
    serveStatic(r, w);
  };
}

net::HttpServerOptions localAPIOptions() {
  net::HttpServerOptions options;
  auto gate = std::make_shared<OwnUserOnly>();
  options.admit = [gate](const net::Socket& conn) { return gate->admit(conn); };
  options.refused = [](const net::HttpRequest&, net::HttpResponse& w) { refuse(w); };
  return options;
}

}  // namespace tv
