/*
 * Acts as another user by forking: the child gives up root, does the network work and reports
 * through a pipe, while the parent keeps its own ids. A request is sent back as one serialised
 * reply and parsed again. A held connection lives in its child until the owning object closes a
 * second pipe.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/other_user.h"

namespace tv::test {
namespace {

// In a forked child: every id of the user, no supplementary group, no way back.
bool becomeUser(const UserIds& user) {
  // The order matters: groups and gid change while the process still has root, since after
  // setresuid it may no longer change them. Saved ids are set too, so none is left to return to.
  return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
         setresuid(user.uid, user.uid, user.uid) == 0;
}

void writeAll(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

int connectAs(int port, bool mappedIPv6) {
  if (mappedIPv6) {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
    return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

}  // namespace

UserIds nobodyUser() {
  if (const passwd* pw = getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

RawReply rawRequestAs(const UserIds& user, int port, const std::string& request, int timeoutMs) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (!becomeUser(user)) _exit(2);
    const RawReply r = rawRequest(port, request, timeoutMs);
    writeAll(out[1], std::to_string(r.status) + "\n" + std::to_string(r.head.size()) + "\n" +
                         r.head + r.body);
    _exit(0);
  }
  // The parent's copy of the write end must go first, or readAll would never see end of file.
  close(out[1]);
  const std::string got = pid > 0 ? readAll(out[0]) : "";
  close(out[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  RawReply reply;
  const auto a = got.find('\n');
  const auto b = a == std::string::npos ? a : got.find('\n', a + 1);
  // Fewer than two line feeds mean that the child ended before reporting. The message shows the
  // raw wait status, so _exit(2) after a failed change of ids appears as 512.
  if (b == std::string::npos) {
    reply.head = "no answer: the process of uid " + std::to_string(user.uid) + " ended with " +
                 std::to_string(status);
    return reply;
  }
  reply.status = std::stoi(got.substr(0, a));
  const std::size_t headLen = std::stoul(got.substr(a + 1, b - a - 1));
  reply.head = got.substr(b + 1, headLen);
  reply.body = got.substr(b + 1 + headLen);
  return reply;
}

ConnectionAs::ConnectionAs(const UserIds& user, int port, bool mappedIPv6) {
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(hold, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(hold[1]);
    const int fd = becomeUser(user) ? connectAs(port, mappedIPv6) : -1;
    writeAll(ready[1], fd >= 0 ? "1" : "0");
    close(ready[1]);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  hold_ = hold[1];
  char answer = 0;
  connected_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
  close(ready[0]);
}

ConnectionAs::~ConnectionAs() {
  // The child blocks in read until this end closes, so waiting for it first would hang.
  if (hold_ >= 0) close(hold_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

}  // namespace tv::test
