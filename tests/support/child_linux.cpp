/*
 * Starts a program with its standard output and error joined in one pipe, and gathers what it
 * writes in out_. Both waiting methods read through readAvailable, which sets outFd_ to -1 at end
 * of file, so that value tells them no more output will come. Once wait has reaped the program,
 * exited_ keeps the other methods off its pid.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/child.h"

extern char** environ;

namespace tv::test {

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string cur = *e;
    bool replaced = false;
    for (const auto& add : env) {
      // Names are compared with their "=", so adding PATH= replaces PATH but leaves PATHEXT alone.
      if (cur.substr(0, cur.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
    }
    if (!replaced) envs.push_back(cur);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // These pointers reach into envs, so they are taken after its last insert, which could move the
  // strings.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end must go, or reading would never reach end of file.
  close(fds[1]);
  outFd_ = fds[0];
}

Child::~Child() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
}

void Child::readAvailable(int timeoutMs) {
  pollfd p{outFd_, POLLIN, 0};
  if (outFd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  const ssize_t n = read(outFd_, buf, sizeof buf);
  if (n > 0) {
    out_.append(buf, static_cast<std::size_t>(n));
  } else {
    close(outFd_);
    outFd_ = -1;
  }
}

std::optional<std::string> Child::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t start = 0;
    // The search restarts at the beginning of the output, so a line matched by an earlier call
    // matches again. Text still lacking its newline does not count.
    while (true) {
      const auto nl = out_.find('\n', start);
      if (nl == std::string::npos) break;
      const std::string line = out_.substr(start, nl - start);
      if (line.rfind(prefix, 0) == 0) return line;
      start = nl + 1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || outFd_ < 0) return std::nullopt;
    readAvailable(static_cast<int>(left.count()));
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A program ended by SIGTERM (15) gives 143.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    if (outFd_ >= 0) {
      // Keep reading while waiting: a program that fills the pipe would block and never exit.
      readAvailable(10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  while (outFd_ >= 0) readAvailable(100);
  return code_;
}

void Child::signal(int sig) {
  // A reaped pid may be given to another process, and kill with -1 would signal every process it
  // may reach.
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

}  // namespace tv::test
