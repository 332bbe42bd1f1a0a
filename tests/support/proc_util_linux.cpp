/*
 * Looks at processes through /proc, runs helper programs and probes TCP ports. A process can
 * vanish between being listed and being read, so the /proc readers treat a missing file as a
 * normal case. Running a program connects two pipes to a spawned child, feeds it, drains its
 * output to the end and then reaps it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/proc_util.h"

extern char** environ;

namespace tv::test {

std::vector<long> childProcesses() {
  std::vector<long> out;
  const long self = static_cast<long>(getpid());
  std::error_code ec;
  // With ec given, a /proc that cannot be opened yields an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) out.push_back(std::stol(name));
  }
  return out;
}

long residentKiB(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // From "VmRSS:  1234 kB" stol skips the blanks and stops at the unit, giving 1234. A zombie
    // has no such line and ends at -1 as well.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Asked before the deadline check, so pred runs at least once, even with a limit of zero, and
    // once more after the last sleep.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string shellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (const std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

int runProgram(const std::vector<std::string>& argv, const std::string& input, std::string* out) {
  int outPipe[2];
  int inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 do not close on exec, while the pipes' own descriptors do, so the
  // child keeps just 0, 1 and 2 of them.
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // If the parent kept this write end, the read loop below would never see end of file.
  close(outPipe[1]);
  close(inPipe[0]);
  if (pid > 0 && !input.empty()) {
    [[maybe_unused]] const ssize_t n = write(inPipe[1], input.data(), input.size());
  }
  // Ends the child's input; a program that reads to end of file would otherwise wait forever.
  close(inPipe[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; pid > 0 && (n = read(outPipe[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(outPipe[0]);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string failedRun(const std::vector<std::string>& argv, int code, const std::string& output) {
  std::string cmd;
  for (const auto& a : argv) cmd += a + " ";
  return cmd + "-> " + std::to_string(code) + ": " + (code < 0 ? "cannot start" : output);
}

bool tcpAccepts(const char* ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace tv::test
