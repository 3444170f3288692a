#include "portforward/tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "base/errors.h"
#include "base/strings.h"

extern char** environ;

namespace quorvel::portforward {

namespace {

std::string sysError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

/// Whether a TCP connection to 127.0.0.1:port succeeds within `limit`.
bool probe(int port, std::chrono::milliseconds limit) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  close(fd);
  return ok;
}

// The sessions the interrupt watcher stops.
std::mutex registryMu;
std::vector<std::shared_ptr<Session>>& registry() {
  static auto* r = new std::vector<std::shared_ptr<Session>>();
  return *r;
}
bool watcherStarted = false;

}  // namespace

std::string describeExit(int status) {
  if (WIFEXITED(status)) return strf("exited with status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return strf("was killed by signal %d", WTERMSIG(status));
  return "ended";
}

std::string Session::BaseURL() const { return strf("http://localhost:%d", LocalPort); }

void Session::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_ || pid_ <= 0) return;
  stopped_ = true;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> Session::pollExit() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_ || pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // Reaped: its pid may be reused from now on, so Stop must not signal it.
    stopped_ = true;
    return "kubectl " + describeExit(status);
  }
  return std::nullopt;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error(sysError("listen tcp 127.0.0.1:0", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(fd);
    throw Error(sysError("listen tcp 127.0.0.1:0", err));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

void waitForPort(int port, std::chrono::milliseconds limit, Session* child) {
  const std::string address = strf("127.0.0.1:%d", port);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child != nullptr) {
      if (auto gone = child->pollExit()) throw Error(*gone);
    }
    if (probe(port, std::chrono::milliseconds(500))) {
      // The child may have ended just before the port answered: then
      // someone else holds the port, and it must not get our requests.
      if (child != nullptr) {
        if (auto gone = child->pollExit()) throw Error(*gone);
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  throw Error("timed out waiting for " + address + " to accept connections");
}

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, bool quietStderr) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (quietStderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The child must not inherit the blocked signals of the interrupt watcher.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (rc == ENOENT) {
      throw Error("exec: " + goQuote(argv[0]) + ": executable file not found in $PATH");
    }
    throw Error(sysError("exec: " + goQuote(argv[0]), rc));
  }
  return pid;
}

std::shared_ptr<Session> Start(const std::string& ns, const std::string& service, int remotePort) {
  int port;
  try {
    port = freePort();
  } catch (const Error& e) {
    throw wrapError("finding a free local port: ", e);
  }
  pid_t pid;
  try {
    pid = spawn(
        {"kubectl", "port-forward", "svc/" + service, "-n", ns, strf("%d:%d", port, remotePort)},
        -1, false);
  } catch (const Error& e) {
    throw wrapError("starting kubectl port-forward: ", e);
  }
  auto s = std::make_shared<Session>(port, pid);
  try {
    waitForPort(port, std::chrono::seconds(15), s.get());
  } catch (const Error& e) {
    s->Stop();
    throw wrapError("port-forward to svc/" + service + " never became ready: ", e);
  }
  return s;
}

void watchInterrupts(std::shared_ptr<Session> s) {
  std::lock_guard<std::mutex> lock(registryMu);
  registry().push_back(std::move(s));
  if (watcherStarted) return;
  watcherStarted = true;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    std::vector<std::shared_ptr<Session>> sessions;
    {
      std::lock_guard<std::mutex> l(registryMu);
      sessions = registry();
    }
    for (auto& session : sessions) session->Stop();
    _exit(130);
  }).detach();
}

}  // namespace quorvel::portforward
