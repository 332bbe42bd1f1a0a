#include "net/http_server.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "net/http_text.h"

namespace tv::net {

std::optional<std::string> HttpRequest::header(std::string_view lowerName) const {
  for (const auto& [k, v] : headers) {
    if (k == lowerName) return v;
  }
  return std::nullopt;
}

void HttpResponse::setHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

const char* statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

struct HttpServer::Shared {
  HttpHandler handler;
  HttpServerOptions options;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  SocketHandle listener = invalidSocket;
  std::set<SocketHandle> open;  // connections being served
  int threads = 0;
};

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string serialize(const HttpResponse& r, bool headOnly, bool close) {
  std::string out = sprintf("HTTP/1.1 %d %s\r\n", r.status, statusText(r.status));
  bool hasType = false;
  for (const auto& [k, v] : r.headers) {
    if (asciiLower(k) == "content-type") hasType = true;
    out += k + ": " + v + "\r\n";
  }
  if (!hasType && !r.body.empty()) out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += sprintf("Content-Length: %d\r\n", r.body.size());
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!headOnly) out += r.body;
  return out;
}

void sendError(const Socket& s, int status) {
  HttpResponse r;
  r.status = status;
  r.body = std::string(statusText(status)) + "\n";
  sendAll(s, serialize(r, false, true));
}

// Serves requests on one connection until it closes, errs, idles out or the server stops.
void serveConnection(HttpServer::Shared& sh, const Socket& conn) {
  const auto& opt = sh.options;
  std::string buf;
  char chunk[16 * 1024];
  for (;;) {
    // Read the head of the next request.
    std::size_t headEnd;
    bool idle = buf.empty();
    for (;;) {
      headEnd = buf.find("\r\n\r\n");
      if (headEnd != std::string::npos) break;
      if (buf.size() > opt.maxHeaderBytes) {
        sendError(conn, 431);
        return;
      }
      const long n = recvSome(conn, chunk, sizeof chunk, idle ? opt.idleTimeoutMs : opt.readTimeoutMs);
      if (n == kRecvTimeout && !idle) sendError(conn, 408);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
      idle = false;
    }
    if (headEnd > opt.maxHeaderBytes) {
      sendError(conn, 431);
      return;
    }

    HttpRequest req;
    const std::string_view head(buf.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      sendError(conn, 400);
      return;
    }
    req.method = std::string(requestLine.substr(0, sp1));
    req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
      sendError(conn, 400);
      return;
    }
    const std::size_t q = req.target.find('?');
    auto path = percentDecode(std::string_view(req.target).substr(0, q));
    if (!path || path->empty() || (*path)[0] != '/') {
      sendError(conn, 400);
      return;
    }
    req.path = std::move(*path);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);

    while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
      const std::size_t start = lineEnd + 2;
      std::size_t end = head.find("\r\n", start);
      const std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
      lineEnd = end;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        sendError(conn, 400);
        return;
      }
      req.headers.emplace_back(asciiLower(line.substr(0, colon)), std::string(trimOWS(line.substr(colon + 1))));
    }
    buf.erase(0, headEnd + 4);

    // Body: Content-Length only; the page and every client of ours send it.
    if (req.header("transfer-encoding")) {
      sendError(conn, 411);
      return;
    }
    std::size_t length = 0;
    if (auto cl = req.header("content-length")) {
      if (cl->empty() || cl->size() > 12 || cl->find_first_not_of("0123456789") != std::string::npos) {
        sendError(conn, 400);
        return;
      }
      length = std::stoull(*cl);
    }
    if (length > opt.maxBodyBytes) {
      sendError(conn, 413);
      return;
    }
    while (buf.size() < length) {
      const long n = recvSome(conn, chunk, sizeof chunk, opt.readTimeoutMs);
      if (n == kRecvTimeout) sendError(conn, 408);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);

    const std::string connHeader = asciiLower(req.header("connection").value_or(""));
    bool close = version == "HTTP/1.0" ? connHeader != "keep-alive" : connHeader == "close";

    HttpResponse resp;
    sh.handler(req, resp);
    {
      std::lock_guard lock(sh.mu);
      if (sh.stopping) close = true;
    }
    if (!sendAll(conn, serialize(resp, req.method == "HEAD", close)) || close) return;
  }
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->options = options;
}

HttpServer::~HttpServer() { shutdown(); }

Status HttpServer::serve(Socket listener) {
  initSockets();
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->stopping) return Error("http: server closed");
    shared_->listener = listener.handle();
  }
  for (;;) {
    auto conn = acceptConn(listener);
    std::unique_lock lock(shared_->mu);
    if (shared_->stopping) {
      shared_->listener = invalidSocket;
      shared_->cv.notify_all();
      return Error("http: server closed");
    }
    if (!conn) {
      shared_->listener = invalidSocket;
      return conn.error();
    }
    if (shared_->threads >= shared_->options.maxConnections) {
      lock.unlock();
      sendError(*conn, 503);
      continue;
    }
    const SocketHandle h = conn->handle();
    shared_->open.insert(h);
    ++shared_->threads;
    lock.unlock();
    // The thread keeps the shared state alive, so it never outlives what it touches.
    std::thread([sh = shared_, c = std::move(*conn)]() mutable {
      serveConnection(*sh, c);
      std::lock_guard l(sh->mu);
      // Closed under the lock so that a reused descriptor number is never confused with this one.
      sh->open.erase(c.handle());
      c.close();
      --sh->threads;
      sh->cv.notify_all();
    }).detach();
  }
}

void HttpServer::shutdown() {
  std::unique_lock lock(shared_->mu);
  if (!shared_->stopping) {
    shared_->stopping = true;
    if (shared_->listener != invalidSocket) shutdownBoth(shared_->listener);
    for (SocketHandle h : shared_->open) shutdownBoth(h);
  }
  // Handlers that are still running finish on their own; wait for them and the accept loop.
  shared_->cv.wait(lock, [&] { return shared_->threads == 0 && shared_->listener == invalidSocket; });
}

}  // namespace tv::net
