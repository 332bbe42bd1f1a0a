#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "support/ocserv_peer.h"
#include "support/proc_util.h"

extern char** environ;

namespace tv::test {

using namespace std::chrono_literals;

namespace {

ino_t netnsInode(const char* path) {
  struct stat st{};
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

// Starts argv (looked up on PATH) with stdin from `input`, stdout and stderr into outFd.
pid_t spawn(const std::vector<std::string>& argv, int outFd, int inFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  posix_spawn_file_actions_adddup2(&fa, outFd, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::atomic<int> peerCount{0};
std::atomic<int> livePeers{0};

}  // namespace

OcservPeer::OcservPeer(const TestCA& ca, OcservOptions options) : options_(std::move(options)) {
  netns_ = "tvoc-" + std::to_string(getpid()) + "-" + std::to_string(peerCount++);
  // A namespace of this name can only be left over from a killed run whose pid we now have.
  (void)run({"ip", "netns", "delete", netns_});
  // Processes of the server whose parent dies come to us, so that we can reap every one. Only
  // while a server runs: otherwise the orphans of later tests' programs would come to us too.
  if (livePeers++ == 0) prctl(PR_SET_CHILD_SUBREAPER, 1);
  ok_ = setUp(ca) && start();
}

OcservPeer::~OcservPeer() {
  kill();
  if (netnsMade_) {
    // Deleting a namespace is finished by the kernel later, and the pair's end in ours lives on
    // until then: removing that end ourselves frees its name at once for the next peer.
    run({"ip", "link", "delete", "tvc0"});
    run({"ip", "netns", "delete", netns_});
  }
  if (--livePeers == 0) prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::string OcservPeer::address() const { return std::string(serverIP) + ":" + std::to_string(port); }

void OcservPeer::note(const std::string& what) const { notes_ += what + "\n"; }

std::string OcservPeer::log() const {
  const auto text = readFile(dir_.file("ocserv.log"));
  return notes_ + (text ? *text : std::string());
}

int OcservPeer::run(const std::vector<std::string>& argv, std::string* out) const {
  return runWithInput(argv, "", out);
}

int OcservPeer::runWithInput(const std::vector<std::string>& argv, const std::string& input,
                             std::string* out) const {
  std::string text;
  const int code = runProgram(argv, input, &text);
  if (out) *out = text;
  if (code != 0) note(failedRun(argv, code, text));
  return code;
}

bool OcservPeer::setUp(const TestCA& ca) {
  if (netnsInode("/proc/self/ns/net") == netnsInode("/proc/1/ns/net")) {
    note("the test must run in a network namespace of its own (enterPrivateNetwork)");
    return false;
  }
  const std::string d = dir_.path();
  chmod(d.c_str(), 0755);  // ocserv's workers run as nobody
  const TestCA::Leaf leaf = ca.issue(options_.certNames);
  if (!writeFileAtomic(dir_.file("server.pem"), leaf.certPem, 0644) ||
      !writeFileAtomic(dir_.file("server.key"), leaf.keyPem, 0600)) {
    note("cannot write the server certificate");
    return false;
  }
  for (const auto& [user, pass] : options_.users) {
    if (runWithInput({"ocpasswd", "-c", dir_.file("passwd"), user}, pass + "\n" + pass + "\n") != 0)
      return false;
  }
  std::ostringstream conf;
  conf << "auth = \"plain[passwd=" << dir_.file("passwd") << "]\"\n"
       << "listen-host = " << serverIP << "\ntcp-port = " << port << "\n"
       << "run-as-user = nobody\nrun-as-group = nogroup\n"
       << "socket-file = " << dir_.file("ocserv.sock") << "\n"
       << "occtl-socket-file = " << dir_.file("occtl.sock") << "\n"
       << "pid-file = " << dir_.file("ocserv.pid") << "\n"
       << "server-cert = " << dir_.file("server.pem") << "\n"
       << "server-key = " << dir_.file("server.key") << "\n"
       << "isolate-workers = true\nmax-clients = 16\nmax-same-clients = 8\n"
       << "rate-limit-ms = 0\nmax-ban-score = 0\n"
       << "keepalive = " << options_.keepalive << "\ndpd = " << options_.dpd << "\n"
       << "try-mtu-discovery = false\ncookie-timeout = " << options_.cookieTimeout << "\n"
       << "use-occtl = true\ndevice = vpns\npredictable-ips = true\n"
       << "ipv4-network = 198.19.100.0\nipv4-netmask = 255.255.255.0\n"
       << "dns = 198.19.100.53\ndns = 198.19.100.54\nmtu = 1400\n"
       << (options_.fullTunnel ? "route = default\n" : "route = 198.19.0.0/255.255.0.0\n")
       << "no-route = 198.18.50.0/255.255.255.0\n"
       << "cisco-client-compat = true\n"
       // Level 4 would log the POST bodies, passwords included.
       << "log-level = 3\n"
       << "tls-priorities = \"NORMAL:%SERVER_PRECEDENCE:%COMPAT:-VERS-SSL3.0:-VERS-TLS1.0:"
          "-VERS-TLS1.1\"\n";
  for (const auto& line : options_.extraConfig) conf << line << "\n";
  if (!writeFileAtomic(dir_.file("ocserv.conf"), conf.str(), 0644)) return false;

  // A pair of an earlier peer in this namespace whose removal failed would block the name.
  if (access("/sys/class/net/tvc0", F_OK) == 0) (void)run({"ip", "link", "delete", "tvc0"});
  if (run({"ip", "netns", "add", netns_}) != 0) return false;
  netnsMade_ = true;
  const std::string cidrServer = std::string(serverIP) + "/30";
  const std::string cidrClient = std::string(clientIP) + "/30";
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "add", "tvc0", "type", "veth", "peer", "name", "tvs0", "netns", netns_},
      {"ip", "addr", "add", cidrClient, "dev", "tvc0"},
      {"ip", "link", "set", "tvc0", "up"},
      {"ip", "link", "set", "lo", "up"},
      {"ip", "-n", netns_, "addr", "add", cidrServer, "dev", "tvs0"},
      {"ip", "-n", netns_, "link", "set", "tvs0", "up"},
      {"ip", "-n", netns_, "link", "set", "lo", "up"},
  };
  for (const auto& s : steps) {
    if (run(s) != 0) return false;
  }
  if (options_.clientDefaultRoute &&
      run({"ip", "route", "add", "default", "via", serverIP, "dev", "tvc0"}) != 0)
    return false;
  return true;
}

bool OcservPeer::start() {
  const int logFd =
      open(dir_.file("ocserv.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) return false;
  pid_ = spawn({"ip", "netns", "exec", netns_, "ocserv", "-f", "-d", "3", "-c",
                dir_.file("ocserv.conf")},
               logFd, -1);
  close(logFd);
  if (pid_ <= 0) {
    note("cannot start ocserv");
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      note("ocserv ended at start");
      return false;
    }
    if (tcpAccepts(serverIP, port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  note("ocserv does not accept connections");
  return false;
}

std::optional<Json> OcservPeer::occtl(const std::vector<std::string>& args) const {
  // In the server's namespace, where the devices it reports on are.
  std::vector<std::string> argv = {"ip",    "netns",    "exec", netns_,
                                   "occtl", "--json", "-s",   dir_.file("occtl.sock")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (run(argv, &out) != 0) return std::nullopt;
  auto j = parseJson(out);
  if (!j) note("occtl answered no JSON: " + out);
  return j;
}

std::vector<std::string> OcservPeer::users() const {
  std::vector<std::string> names;
  const auto j = occtl({"show", "users"});
  if (!j || !j->is_array()) return names;
  for (const auto& u : *j) names.push_back(u.value("Username", ""));
  return names;
}

int OcservPeer::sessions() const {
  const auto j = occtl({"show", "sessions", "all"});
  return j && j->is_array() ? static_cast<int>(j->size()) : -1;
}

bool OcservPeer::disconnectUser(const std::string& user) const {
  return runInServer({"occtl", "-s", dir_.file("occtl.sock"), "disconnect", "user", user}) == 0;
}

int OcservPeer::runInServer(const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", netns_};
  full.insert(full.end(), argv.begin(), argv.end());
  return run(full);
}

void OcservPeer::kill() {
  if (!netnsMade_) return;
  // Every process of the server namespace: ocserv, its security module and its workers.
  std::set<pid_t> left;
  for (int round = 0; round < 50; ++round) {
    std::string out;
    run({"ip", "netns", "pids", netns_}, &out);
    std::istringstream in(out);
    std::set<pid_t> now;
    for (long p; in >> p;) now.insert(static_cast<pid_t>(p));
    if (now.empty()) break;
    for (pid_t p : now) ::kill(p, SIGKILL);
    left.insert(now.begin(), now.end());
    std::this_thread::sleep_for(20ms);
  }
  if (pid_ > 0) left.insert(pid_);
  pid_ = -1;
  // Workers that had ended before: zombies handed to us, no longer seen in the namespace.
  for (long child : childProcesses()) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("ocserv", 0) == 0) left.insert(static_cast<pid_t>(child));
  }
  // Those whose parent died were handed to us (subreaper): reap them all.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    for (auto it = left.begin(); it != left.end();) {
      const pid_t r = waitpid(*it, nullptr, WNOHANG);
      it = (r == *it || (r < 0 && errno == ECHILD)) ? left.erase(it) : std::next(it);
    }
    if (!left.empty()) std::this_thread::sleep_for(10ms);
  }
}

}  // namespace tv::test
