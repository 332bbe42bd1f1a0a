#include "net/http_server.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "logging/log.h"
#include "net/http_text.h"

namespace tv::net {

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
  // The connection threads, joined rather than detached: a thread that has counted itself out
  // still runs for a moment, and one still running when the process ends can crash it (on Windows
  // the runtime's clean-up at exit runs before other threads are stopped). A thread moves itself
  // to `over` as it ends; those are joined by the accept loop and by shutdown().
  std::list<std::thread> serving, over;

  std::list<std::thread> takeOver() {
    std::list<std::thread> done;
    std::lock_guard lock(mu);
    done.swap(over);
    return done;
  }
};

namespace {

std::string serialize(const HttpResponse& r, bool headOnly, bool close, bool announceKeepAlive) {
  std::string out = sprintf("HTTP/1.1 %d %s\r\n", r.status, statusText(r.status));
  bool hasType = false;
  for (const auto& [k, v] : r.headers) {
    if (asciiLower(k) == "content-type") hasType = true;
    out += k + ": " + v + "\r\n";
  }
  if (!hasType && !r.body.empty()) out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += sprintf("Content-Length: %d\r\n", r.body.size());
  if (close) {
    out += "Connection: close\r\n";
  } else if (announceKeepAlive) {
    out += "Connection: keep-alive\r\n";  // an HTTP/1.0 client assumes close otherwise
  }
  out += "\r\n";
  if (!headOnly) out += r.body;
  return out;
}

void sendError(const Socket& s, int status, int writeTimeoutMs) {
  HttpResponse r;
  r.status = status;
  r.body = std::string(statusText(status)) + "\n";
  sendAll(s, serialize(r, false, true, false), writeTimeoutMs);
}

using Clock = std::chrono::steady_clock;

// Reads what has arrived into buf, waiting until the deadline at the latest.
long readUntil(const Socket& conn, std::string& buf, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return kRecvTimeout;
  char chunk[16 * 1024];
  const long n = recvSome(conn, chunk, sizeof chunk, static_cast<int>(left));
  if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
  return n;
}

// Serves requests on one connection with handler until it closes, errs, runs out of time or the
// server stops.
void serveConnection(HttpServer::Shared& sh, const Socket& conn, const HttpHandler& handler) {
  const auto& opt = sh.options;
  if (!handler) return;
  const auto refuse = [&](int status) { sendError(conn, status, opt.writeTimeoutMs); };
  std::string buf;
  // The first request's time runs from the accept: a connection that says nothing goes early.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(opt.requestTimeoutMs);
  for (bool first = true;; first = false) {
    if (!first) {
      // Kept alive: wait for the next request; its time runs from its first byte.
      const auto idleEnd = Clock::now() + std::chrono::milliseconds(opt.idleTimeoutMs);
      if (buf.empty() && readUntil(conn, buf, idleEnd) <= 0) return;
      deadline = Clock::now() + std::chrono::milliseconds(opt.requestTimeoutMs);
    }

    // The head of the request.
    std::size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > opt.maxHeaderBytes) return refuse(431);
      const long n = readUntil(conn, buf, deadline);
      // A connection that never sent a byte just ends; a request cut short is told why.
      if (n == kRecvTimeout && !buf.empty()) refuse(408);
      if (n <= 0) return;
    }
    if (headEnd > opt.maxHeaderBytes) return refuse(431);
    RequestHead head = parseRequestHead(std::string_view(buf).substr(0, headEnd));
    if (head.status != 0) return refuse(head.status);
    buf.erase(0, headEnd + 4);

    // The body.
    if (head.contentLength > opt.maxBodyBytes) return refuse(413);
    while (buf.size() < head.contentLength) {
      const long n = readUntil(conn, buf, deadline);
      if (n == kRecvTimeout) refuse(408);
      if (n <= 0) return;
    }
    HttpRequest& req = head.request;
    req.body = buf.substr(0, head.contentLength);
    buf.erase(0, head.contentLength);

    HttpResponse resp;
    handler(req, resp);
    bool close = !head.keepAlive;
    {
      std::lock_guard lock(sh.mu);
      if (sh.stopping) close = true;
    }
    const bool announceKeepAlive = !close && req.version == "HTTP/1.0";
    const std::string out = serialize(resp, req.method == "HEAD", close, announceKeepAlive);
    if (!sendAll(conn, out, opt.writeTimeoutMs) || close) return;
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
      sendError(*conn, 503, shared_->options.writeTimeoutMs);
      continue;
    }
    const SocketHandle h = conn->release();
    shared_->open.insert(h);
    ++shared_->threads;
    // The thread's own entry, filled in before the lock is let go: the thread needs the lock to
    // move it, so it never sees the entry empty.
    const auto self = shared_->serving.emplace(shared_->serving.end());
    try {
      // The thread keeps the shared state alive, so it never outlives what it touches.
      *self = std::thread([sh = shared_, h, self] {
        Socket c(h);
        // Asked here rather than in the accept loop, so a slow answer never holds up others.
        const bool admitted = !sh->options.admit || sh->options.admit(c);
        serveConnection(*sh, c, admitted ? sh->handler : sh->options.refused);
        std::lock_guard l(sh->mu);
        // Closed under the lock so that a reused descriptor number is never confused with this one.
        sh->open.erase(h);
        c.close();
        --sh->threads;
        sh->over.splice(sh->over.end(), sh->serving, self);
        sh->cv.notify_all();
      });
    } catch (const std::exception& e) {
      // Out of threads or memory: this one connection is refused, the server goes on.
      Socket c(h);
      shared_->serving.erase(self);
      shared_->open.erase(h);
      --shared_->threads;
      shared_->cv.notify_all();
      lock.unlock();
      logf("خطا: سرور محلی نتوانست به اتصال تازه پاسخ دهد: %s", e.what());
      sendError(c, 503, shared_->options.writeTimeoutMs);
      continue;
    }
    lock.unlock();
    for (auto& t : shared_->takeOver()) t.join();  // ended or ending: none holds the loop up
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
  lock.unlock();
  for (auto& t : shared_->takeOver()) t.join();
}

}  // namespace tv::net
