#include "portforward/tunnel.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "base/errors.h"
#include "base/interrupt_note.h"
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

/// Inodes of the listening TCP sockets that a connection to 127.0.0.1:<port>
/// can reach: bound to 127.0.0.1 or to the wildcard address, in IPv4 or
/// IPv6 (a dual-stack or v4-mapped socket takes IPv4 connections too).
std::vector<unsigned long> loopbackListeners(int port) {
  std::vector<unsigned long> inodes;
  const uint32_t loopback = htonl(INADDR_LOOPBACK), mapped = htonl(0xffff);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);  // the column names
    while (std::getline(f, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream in(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(in >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      size_t colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      // The address as the kernel prints it: each 32-bit word of it in
      // network order, shown as a native integer.
      std::string hex = local.substr(0, colon);
      std::vector<uint32_t> words;
      for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
        words.push_back(static_cast<uint32_t>(std::strtoul(hex.substr(i, 8).c_str(), nullptr, 16)));
      }
      bool reachable = false;
      if (words.size() == 1) {
        reachable = words[0] == loopback || words[0] == 0;
      } else if (words.size() == 4 && words[0] == 0 && words[1] == 0) {
        reachable =
            (words[2] == 0 && words[3] == 0) || (words[2] == mapped && words[3] == loopback);
      }
      if (reachable) inodes.push_back(inode);
    }
  }
  return inodes;
}

/// Inodes of the sockets among a process's descriptors.
std::set<unsigned long> socketsOf(pid_t pid) {
  std::set<unsigned long> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent* e = readdir(d)) {
    char target[64];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  closedir(d);
  return inodes;
}

/// The environment of a child: ours without the credentials, which kubectl never needs.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    std::string_view name = v.substr(0, v.find('='));
    if (name == "VYR_TOKEN" || name == "VYR_PASSWORD" || name == "VYR_USER") continue;
    vars.emplace_back(v);
  }
  return vars;
}

/// Marks every descriptor from 3 up close-on-exec. Runs in the child between
/// fork and exec, so it only makes system calls.
void closeOthersOnExec(int maxFd) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  // Older kernels: the descriptors /proc lists, else every number up to the limit.
  int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char buf[4096];
    long n;
    while ((n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
      for (long off = 0; off < n;) {
        auto* d = reinterpret_cast<dirent64*>(buf + off);
        int fd = 0;
        bool number = d->d_name[0] != '\0';
        for (const char* c = d->d_name; *c != '\0'; ++c) {
          if (*c < '0' || *c > '9') {
            number = false;
            break;
          }
          fd = fd * 10 + (*c - '0');
        }
        if (number && fd >= 3) fcntl(fd, F_SETFD, FD_CLOEXEC);
        off += d->d_reclen;
      }
    }
    close(dir);
    if (n == 0) return;
  }
  for (int fd = 3; fd < maxFd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

/// Puts `fd` on `target`, kept open across exec.
bool place(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

/// The child's side of spawn: only async-signal-safe calls from fork to exec.
[[noreturn]] void runChild(const char* path, char* const* argv, char* const* envp, int stdoutFd,
                           bool quietStderr, int report, pid_t parent, int maxFd) {
  auto fail = [&report] {
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
  };
  // Our own standard error, which is kubectl's too unless it is quiet.
  const bool haveStderr = report != 2 && stdoutFd != 2 && fcntl(2, F_GETFD) >= 0;
  // Killed as soon as quorvel ends, whatever ends it (a signal, a crash, a
  // broken pipe); a parent that died before this call is caught just after.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (getppid() != parent) _exit(127);
  // The watcher's blocked signals and inherited ignored ones are not kubectl's.
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // With a standard stream of ours closed, these may sit on 0-2, where the
  // child's streams go: move them up first.
  auto moveUp = [](int& fd) {
    if (fd < 0 || fd >= 3) return true;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
    return moved >= 0;
  };
  if (!moveUp(report)) _exit(127);
  if (!moveUp(stdoutFd)) fail();
  auto devNull = [&](int target, int flags) {
    int fd = open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0 || !place(fd, target)) fail();
  };
  if (stdoutFd >= 0) {
    if (!place(stdoutFd, 1)) fail();
  } else {
    devNull(1, O_WRONLY);
  }
  devNull(0, O_RDONLY);
  if (quietStderr) {
    devNull(2, O_WRONLY);
  } else if (haveStderr && !place(2, 2)) {
    fail();
  }
  // Only the standard streams reach kubectl: not the API connection, not
  // curl's own sockets, not any other file.
  closeOthersOnExec(maxFd);
  execve(path, argv, envp);
  fail();
  _exit(127);
}

}  // namespace

std::string describeExit(int status) {
  if (WIFEXITED(status)) return strf("exited with status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return strf("was killed by signal %d", WTERMSIG(status));
  return "ended";
}

// One thread takes SIGINT, SIGTERM and SIGHUP for the whole process while the
// watch lives; a signal is read from a signal descriptor, and the watch's end
// from an event descriptor, so that the thread can be told to finish.
class InterruptWatch {
 public:
  /// The watch running in this process, or a new one.
  static std::shared_ptr<InterruptWatch> acquire();

  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  void add(Session* s) {
    std::lock_guard<std::mutex> l(mu);
    sessions_.push_back(s);
  }
  void forget(Session* s) {
    std::lock_guard<std::mutex> l(mu);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), s), sessions_.end());
  }
  // Under mu.
  void addFile(const std::string& path) { files_.push_back(path); }
  void forgetFile(const std::string& path) {
    auto it = std::find(files_.begin(), files_.end(), path);
    if (it != files_.end()) files_.erase(it);
  }

  /// Held by the thread from a signal to the end of the process, so that a
  /// rename on the main thread comes wholly before the removal or not at all.
  std::mutex mu;

 private:
  void run();

  const pid_t pid_;          // a forked child has none of this thread
  const pthread_t creator_;  // the thread whose signals were blocked
  sigset_t unblock_;         // what the creator had not blocked itself
  int signals_ = -1;
  int wake_ = -1;
  std::vector<Session*> sessions_;
  std::vector<std::string> files_;
  std::thread thread_;
};

Session::~Session() {
  if (watch_) watch_->forget(this);
  Stop();
}

std::string Session::BaseURL() const { return strf("http://localhost:%d", LocalPort); }

void Session::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void Session::launch(const std::vector<std::string>& argv, const EnvLookup& env) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) throw Error("interrupted");
  pid_ = spawn(argv, -1, false, env);
}

bool Session::ownsListener(int port) {
  std::lock_guard<std::mutex> lock(mu_);
  // Until reaped, the child's pid cannot be another process's.
  if (stopped_ || pid_ <= 0) return false;
  std::vector<unsigned long> listeners = loopbackListeners(port);
  if (listeners.empty()) return false;
  std::set<unsigned long> own = socketsOf(pid_);
  return std::all_of(listeners.begin(), listeners.end(),
                     [&](unsigned long inode) { return own.count(inode) != 0; });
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
    if (probe(port, std::chrono::milliseconds(500)) &&
        (child == nullptr || child->ownsListener(port))) {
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

std::optional<std::string> lookPath(const std::string& name, const EnvLookup& env) {
  if (!env) return std::nullopt;
  std::optional<std::string> path = env("PATH");
  if (!path) return std::nullopt;
  for (const std::string& dir : splitString(*path, ':')) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, bool quietStderr,
            const EnvLookup& env) {
  const std::string what = "exec: " + goQuote(argv[0]);
  std::optional<std::string> path = lookPath(argv[0], env);
  if (!path) throw Error(what + ": executable file not found in $PATH");

  // Everything the child needs is made before fork: after it, only system calls.
  std::vector<std::string> envStrings = childEnvironment();
  std::vector<char*> envp;
  for (auto& v : envStrings) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = argv;
  std::vector<char*> args;
  for (auto& a : argStrings) args.push_back(a.data());
  args.push_back(nullptr);
  rlimit lim{};
  int maxFd = 1024;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    maxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
  }
  // The child reports a failed exec here; a successful one closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw Error(sysError(what, errno));
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    runChild(path->c_str(), args.data(), envp.data(), stdoutFd, quietStderr, report[1], parent,
             maxFd);
  }
  int forkErr = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    throw Error(sysError(what, forkErr));
  }
  int err = 0;
  ssize_t n;
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw Error(n == static_cast<ssize_t>(sizeof err) ? sysError(what, err) : what + ": failed");
  }
  return pid;
}

std::shared_ptr<Session> Start(const std::string& ns, const std::string& service, int remotePort,
                               const EnvLookup& env, bool watch) {
  int port;
  try {
    port = freePort();
  } catch (const Error& e) {
    throw wrapError("finding a free local port: ", e);
  }
  auto s = std::make_shared<Session>(port);
  // In place before the child exists: an interrupt from here on stops it.
  if (watch) watchInterrupts(s);
  try {
    s->launch(
        {"kubectl", "port-forward", "svc/" + service, "-n", ns, strf("%d:%d", port, remotePort)},
        env);
  } catch (const Error& e) {
    throw wrapError("starting kubectl port-forward: ", e);
  }
  try {
    waitForPort(port, std::chrono::seconds(15), s.get());
  } catch (const Error& e) {
    s->Stop();
    throw wrapError("port-forward to svc/" + service + " never became ready: ", e);
  }
  return s;
}

namespace {

sigset_t signalSet(std::initializer_list<int> sigs) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : sigs) sigaddset(&set, sig);
  return set;
}

std::mutex currentMu;
// Weak: the watch belongs to its sessions and files, not to the process.
std::weak_ptr<InterruptWatch>& currentWatch() {
  static auto* w = new std::weak_ptr<InterruptWatch>();
  return *w;
}

}  // namespace

std::shared_ptr<InterruptWatch> InterruptWatch::acquire() {
  std::lock_guard<std::mutex> lock(currentMu);
  if (auto w = currentWatch().lock(); w && w->pid_ == getpid()) return w;
  auto w = std::make_shared<InterruptWatch>();
  currentWatch() = w;
  return w;
}

// SIGINT and SIGTERM stay blocked in the calling thread while the watch
// lives; SIGHUP only while the thread is made, so that it starts with all
// three blocked and no other thread loses its hang-up.
InterruptWatch::InterruptWatch() : pid_(getpid()), creator_(pthread_self()) {
  const sigset_t set = signalSet({SIGINT, SIGTERM, SIGHUP});
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  sigemptyset(&unblock_);
  for (int sig : {SIGINT, SIGTERM}) {
    if (!sigismember(&before, sig)) sigaddset(&unblock_, sig);
  }
  signals_ = signalfd(-1, &set, SFD_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (signals_ < 0 || wake_ < 0) {
    int err = errno;
    if (signals_ >= 0) close(signals_);
    if (wake_ >= 0) close(wake_);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw Error(sysError("watching for interrupts", err));
  }
  thread_ = std::thread([this] { run(); });
  if (!sigismember(&before, SIGHUP)) {
    const sigset_t hup = signalSet({SIGHUP});
    pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  if (pid_ != getpid()) {
    thread_.detach();  // the thread stayed in the parent
    return;
  }
  uint64_t one = 1;
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(signals_);
  close(wake_);
  // A signal that came after the thread ended is pending and acts now.
  if (pthread_equal(pthread_self(), creator_)) pthread_sigmask(SIG_UNBLOCK, &unblock_, nullptr);
}

void InterruptWatch::run() {
  for (;;) {
    pollfd p[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((p[0].revents & POLLIN) == 0) {
      if (p[1].revents != 0) return;
      continue;
    }
    signalfd_siginfo info{};
    if (read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int sig = static_cast<int>(info.ssi_signo);
    // A hang-up reaches this thread while a file is held (the main thread
    // blocks it then); one that is ignored by now stays ignored.
    if (sig == SIGHUP) {
      struct sigaction now {};
      sigaction(SIGHUP, nullptr, &now);
      if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
    }
    // Held to the end of the process.
    std::lock_guard<std::mutex> l(mu);
    for (const auto& f : files_) unlink(f.c_str());
    // A line a terminal shows in place (the deploy's wait) is cleared, and
    // says what goes on without us.
    writeInterruptNote();
    if (sig == SIGHUP) {
      // Ends the process as the hang-up would have: sent again, to this
      // thread, and let through.
      const sigset_t hup = signalSet({SIGHUP});
      pthread_kill(pthread_self(), SIGHUP);
      pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
      _exit(128 + SIGHUP);  // reached only if a handler returned
    }
    for (Session* session : sessions_) session->Stop();
    _exit(130);
  }
}

void watchInterrupts(std::shared_ptr<Session> s) {
  if (s->watch_) return;
  s->watch_ = InterruptWatch::acquire();
  s->watch_->add(s.get());
}

RemoveOnInterrupt::RemoveOnInterrupt() : watch_(InterruptWatch::acquire()) {
  // Under nohup a hang-up must not end the work, nor remove its file.
  struct sigaction now {};
  sigaction(SIGHUP, nullptr, &now);
  if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) return;
  const sigset_t hup = signalSet({SIGHUP});
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &hup, &before);
  unblockHangup_ = !sigismember(&before, SIGHUP);
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  if (!path_.empty()) release([] {});
  if (unblockHangup_) {
    // A hang-up that came meanwhile went to the watcher; none is pending here.
    const sigset_t hup = signalSet({SIGHUP});
    pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  }
}

void RemoveOnInterrupt::hold(const std::function<std::string()>& create) {
  std::lock_guard<std::mutex> lock(watch_->mu);
  path_ = create();
  if (!path_.empty()) watch_->addFile(path_);
}

void RemoveOnInterrupt::release(const std::function<void()>& finish) {
  std::lock_guard<std::mutex> lock(watch_->mu);
  auto forget = [&] {
    watch_->forgetFile(path_);
    path_.clear();
  };
  try {
    finish();
  } catch (...) {
    forget();
    throw;
  }
  forget();
}

}  // namespace quorvel::portforward
