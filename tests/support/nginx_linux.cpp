/*
 * Writes an nginx configuration with one TLS server block per site, runs nginx on it as a child
 * process and reads the access log back as the record of requests. A site can forward to the other
 * half of the code, a plain-HTTP server that sends the start of a body and then goes quiet. That
 * server has one accepting thread and a thread per connection, which share a pipe whose single
 * byte ends their waiting.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/fs.h"
#include "support/child.h"
#include "support/nginx.h"
#include "support/test_util.h"

namespace tv::test {
namespace {

bool accepts(int port) { return connectLoopback(port).valid(); }

std::string siteBlock(const MirrorSite& s, const std::string& dir) {
  std::ostringstream o;
  o << "  server {\n"
    << "    listen 127.0.0.1:" << s.port << " ssl;\n"
    << "    ssl_certificate " << dir << "/cert.pem;\n"
    << "    ssl_certificate_key " << dir << "/key.pem;\n"
    << "    root " << s.root << ";\n";
  if (!s.ranges) o << "    max_ranges 0;\n";
  if (!s.limitRate.empty()) o << "    limit_rate " << s.limitRate << ";\n";
  o << "    location / {\n";
  // nginx runs return before it picks a content handler, so a status wins over an upstream port
  // when a site sets both.
  if (s.status) o << "      return " << s.status << ";\n";
  if (s.upstreamPort) {
    // Unbuffered, the upstream's first bytes reach the client at once; the long read timeout keeps
    // nginx from ending a stalled answer after its default 60 s.
    o << "      proxy_pass http://127.0.0.1:" << s.upstreamPort << ";\n"
      << "      proxy_buffering off;\n"
      << "      proxy_read_timeout 300s;\n";
  }
  o << "    }\n  }\n";
  return o.str();
}

}  // namespace

struct Nginx::Impl {
  // Declared before proc and so destroyed after it: nginx is gone before its folder goes.
  TempDir dir;
  std::unique_ptr<Child> proc;
};

Nginx::Nginx(const TestCA& ca, std::vector<MirrorSite> sites) : impl_(std::make_unique<Impl>()) {
  const std::string d = impl_->dir.path();
  std::vector<std::string> names = {"127.0.0.1", "localhost"};
  const TestCA::Leaf leaf = ca.issue(names);
  std::ofstream(d + "/cert.pem") << leaf.certPem;
  std::ofstream(d + "/key.pem") << leaf.keyPem;
  std::ostringstream conf;
  // Without daemon and master process, nginx stays the very process that Child started, so its pid
  // and its kill apply to the server itself.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
       << "events { worker_connections 512; }\n"
       << "http {\n"
       << "  log_format tv '$server_port $request_method $request_uri $status "
          "${http_range}';\n"
       << "  access_log " << d << "/access.log tv;\n"
       << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  default_type application/octet-stream;\n"
       << "  types { application/json json; }\n"
       << "  sendfile on;\n  keepalive_timeout 30s;\n";
  for (const auto& s : sites) conf << siteBlock(s, d);
  conf << "}\n";
  std::ofstream(d + "/nginx.conf") << conf.str();
  impl_->proc = std::make_unique<Child>(
      "/usr/sbin/nginx", std::vector<std::string>{"-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"});
  // One deadline for all sites together, not 10 s for each. Once it has passed, the constructor
  // returns even if a port still refuses.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const auto& s : sites) {
    while (!accepts(s.port) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

Nginx::~Nginx() = default;  // the Child kills and reaps nginx

bool Nginx::running() const { return impl_->proc && impl_->proc->pid() > 0; }

std::vector<std::string> Nginx::requests() const {
  // nginx logs a request once its answer has gone out, so the client can be done before the
  // last line is written: the log is read once it has been still for 200 ms (2 s at most).
  const std::string path = impl_->dir.path() + "/access.log";
  // A log whose size cannot be read counts as empty.
  const auto size = [&] { return fileSize(path).value_or(0); };
  auto last = size();
  for (int still = 0, tries = 0; still < 2 && tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = size();
    // Any growth starts the count again, so two unchanged readings in a row are needed.
    still = now == last ? still + 1 : 0;
    last = now;
  }
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct StallingUpstream::Impl {
  int listener = -1;
  int wake[2] = {-1, -1};
  long long size;
  bool ranges;
  std::size_t firstBytes;
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> conns;
  // Accepted sockets stay open here even after their thread has returned; the destructor closes
  // them.
  std::set<int> open;

  void serve(int fd) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // The range is inclusive at both ends and defaults to the whole body. With size 1000,
    // "bytes=200-" sets only from, so to stays 999 and len is 800.
    long long from = 0, to = size - 1;
    bool ranged = false;
    if (auto r = req.find("\r\nRange: bytes="); ranges && r != std::string::npos) {
      // 15 is the length of the searched text, so parsing starts at the first number. One number
      // is enough for a 206.
      ranged = std::sscanf(req.c_str() + r + 15, "%lld-%lld", &from, &to) >= 1;
      if (to >= size) to = size - 1;
    }
    const long long len = to - from + 1;
    std::string head = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                    std::to_string(from) + "-" + std::to_string(to) + "/" +
                                    std::to_string(size) + "\r\n"
                              : "HTTP/1.1 200 OK\r\n";
    // Announces the full length although at most firstBytes follow, so the client keeps waiting
    // for the rest: 800 announced, 100 sent.
    head += "Content-Length: " + std::to_string(len) + "\r\n\r\n";
    head += std::string(std::min<long long>(len, static_cast<long long>(firstBytes)), 'x');
    (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // Keeps the connection open and discards what the client still sends, until it closes or the
    // wake byte arrives. The byte is never read, so the pipe stays readable for every thread that
    // polls it.
    while (poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN)) {
      if (recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }
};

StallingUpstream::StallingUpstream(int port, long long size, bool ranges, std::size_t firstBytes)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.size = size;
  m.ranges = ranges;
  m.firstBytes = firstBytes;
  // Without it the destructor could not wake the acceptor.
  if (pipe2(m.wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  m.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Lets a later test bind the same port while old connections are still in TIME_WAIT.
  setsockopt(m.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)bind(m.listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)listen(m.listener, 64);
  // The thread refers to the heap-allocated Impl, which outlives it because the destructor joins
  // before impl_ is released.
  m.acceptor = std::thread([&m] {
    pollfd p[2] = {{m.listener, POLLIN, 0}, {m.wake[0], POLLIN, 0}};
    while (poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN)) {
      const int fd = accept4(m.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(m.mu);
      m.open.insert(fd);
      m.conns.emplace_back([&m, fd] { m.serve(fd); });
    }
  });
}

StallingUpstream::~StallingUpstream() {
  Impl& m = *impl_;
  // Into a pipe of our own with room in it: it cannot fail.
  if (write(m.wake[1], "x", 1) != 1) std::abort();
  // Joined first, because only the acceptor adds to conns and open; after this both can be walked
  // without the lock. The descriptors are closed last, when no thread uses them any more.
  m.acceptor.join();
  for (auto& t : m.conns) t.join();
  for (int fd : m.open) close(fd);
  close(m.listener);
  close(m.wake[0]);
  close(m.wake[1]);
}

}  // namespace tv::test
