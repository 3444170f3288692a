/*
 * Starts the quorvel binary as a child in a session of its own, with an environment built from
 * scratch, and moves its stdout, stderr and stdin (a pipe, /dev/null or a pty master) through
 * non-blocking descriptors polled in short rounds. QuorvelProcess keeps all per-run state in Impl:
 * the constructor forks and execs, learning of a failed chdir or exec through a close-on-exec
 * pipe; readStdoutUntil, readStderrUntil, writeStdin and wait all advance the same pump. wait()
 * may run once: it waits for exit plus a grace period, kills what is left of the session, reaps
 * and drains. Sandbox supplies a home and tmpdir that outlive single runs, and /proc/<pid>/stat
 * parsing finds live session members.
 */
#include "run_quorvel.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Writing to a pipe whose reader has gone must not kill the test process.
void ignoreSigpipeOnce() {
  // The disposition is process-wide, so one setting per test binary is enough; call_once keeps
  // concurrent first constructors from racing on it.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// An empty TMPDIR counts as unset and falls back to /tmp.
std::string parentTmp() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? t : "/tmp";
}

// Keeps the existing status flags and adds O_NONBLOCK, so reads and writes in the pump return
// EAGAIN instead of blocking.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Resetting to -1 makes a second call harmless and lets "fd >= 0" stand for "still open"
// everywhere else.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
  char state = '?';
  pid_t session = 0;
};

// Returns nullopt when the process is gone (no stat file) or the line cannot be parsed.
std::optional<ProcStat> readProcStat(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  // The command name is in parentheses and may itself hold spaces or ')', so parsing starts after
  // the last ')': "42 (a) b) S 1 42 42" gives state S, ppid 1, pgrp 42, session 42.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcStat st;
  long ppid = 0, pgrp = 0, session = 0;
  rest >> st.state >> ppid >> pgrp >> session;
  // A line with fewer than four fields after the name leaves the stream failed.
  if (!rest) return std::nullopt;
  st.session = static_cast<pid_t>(session);
  return st;
}

// Live processes of a session: a setsid'd child's session id is its own pid.
std::vector<pid_t> sessionMembers(pid_t session) {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only entries whose whole name parses as a number are pids; names such as "self" are skipped.
    if (end == e->d_name || *end != '\0') continue;
    auto st = readProcStat(static_cast<pid_t>(pid));
    // Zombies have already exited and cannot be killed further, so they are not counted.
    if (st && st->session == session && st->state != 'Z') pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return pids;
}

// Each argument gets a leading space, so {"a", "b"} gives " a b", which reads well after the "ms:"
// of the timeout message.
std::string describeArgs(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += " " + a;
  return s;
}

}  // namespace

std::string fixturesDir() { return QUORVEL_FIXTURES; }

std::string makeTempDir(const std::string& prefix) {
  // mkdtemp replaces the trailing six X's in place, which is why the template is a mutable string
  // and is itself returned.
  std::string tmpl = parentTmp() + "/" + prefix + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  }
  return tmpl;
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  {
    // The inner scope flushes and closes the stream before the mode is changed.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << content;
  }
  ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool processAlive(pid_t pid) {
  auto st = readProcStat(pid);
  return st.has_value() && st->state != 'Z';
}

// An empty or half-written file makes stol throw; that is swallowed and retried every 10 ms, and a
// zero wait still makes one attempt.
pid_t pidFrom(const std::string& file, std::chrono::milliseconds wait) {
  auto until = Clock::now() + wait;
  for (;;) {
    try {
      pid_t pid = static_cast<pid_t>(std::stol(readFile(file)));
      if (pid > 0) return pid;
    } catch (...) {
    }
    if (Clock::now() >= until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << "status " << r.status << (r.timedOut ? " (timed out)" : "") << "\n--- stdout ---\n"
     << r.out << "\n--- stderr ---\n"
     << r.err << "\n";
  // The tty section appears only when something was written to the pty.
  if (!r.tty.empty()) os << "--- tty ---\n" << r.tty << "\n";
  return os;
}

// Per-run state; a descriptor of -1 means closed or never opened.
struct QuorvelProcess::Impl {
  std::vector<std::string> args;
  RunOptions options;
  std::unique_ptr<Sandbox> ownSandbox;  // when the caller gave no home/tmpdir
  pid_t pid = 0;
  int outFd = -1, errFd = -1, inFd = -1, ttyFd = -1;  // ttyFd: pty master (also inFd then)
  bool ttyEof = false;  // the master stays open after that, so its settings can still be read
  std::string out, err, tty;
  std::string pending;  // stdin not yet written
  // Set by closeStdin or wait; in pipe mode inFd is closed as soon as pending is empty.
  bool closeWhenDrained = false;
  bool exited = false;
  // -1 until the child is reaped; then the exit code or 128 + signal.
  int status = -1;
  long maxRssKiB = 0;
  bool timedOut = false;
  // Set by wait; a second wait is refused and the destructor no longer kills the session.
  bool finished = false;
  // Fork time plus options.timeout; it also caps every readUntil.
  Clock::time_point deadline;

  bool outOpen() const { return outFd >= 0; }

  // Reads and writes whatever is ready, waiting at most until `until`.
  void pump(Clock::time_point until) {
    // Queued input is written first, so the child may already have it before the wait.
    flushStdin();
    std::vector<pollfd> fds;
    auto add = [&](int fd, short ev) {
      if (fd >= 0) fds.push_back({fd, ev, 0});
    };
    add(outFd, POLLIN);
    add(errFd, POLLIN);
    // The pty master carries both directions, so it is watched for output always and for
    // writability only while input is queued.
    if (ttyFd >= 0 && !ttyEof) {
      add(ttyFd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)));
    } else if (inFd >= 0 && !pending.empty()) {
      add(inFd, POLLOUT);
    }
    auto now = Clock::now();
    // A time already past gives 0, so poll only checks readiness and returns.
    int waitMs =
        until > now
            ? static_cast<int>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count())
            : 0;
    // Wake up now and then to notice the child's exit even while a grandchild keeps a pipe.
    waitMs = std::min(waitMs, 50);
    // With nothing to watch, poll just sleeps for the remaining round.
    if (fds.empty()) {
      if (waitMs > 0) ::poll(nullptr, 0, waitMs);
    } else if (::poll(fds.data(), fds.size(), waitMs) > 0) {
      for (const auto& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == outFd) drain(outFd, out);
        if (p.fd == errFd) drain(errFd, err);
        // POLLHUP or POLLERR on the master means the slave side is gone; drain then gets EIO and
        // marks ttyEof.
        if (p.fd == ttyFd && (p.revents & (POLLIN | POLLHUP | POLLERR))) drain(ttyFd, tty);
      }
      flushStdin();
    }
    // Checked every round, so the child's exit is seen within one 50 ms round.
    reap();
  }

  void drain(int& fd, std::string& into) {
    char buf[65536];
    // Reads until EAGAIN, so one readiness event empties everything buffered.
    while (fd >= 0 && !(fd == ttyFd && ttyEof)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // EOF, or EIO on a pty master once every slave is closed.
      if (fd == ttyFd) {
        ttyEof = true;
      } else {
        // A closed pipe is -1, which readUntil and wait take as the stream having ended.
        closeFd(fd);
      }
      return;
    }
  }

  void flushStdin() {
    // After the pty's EOF nothing reads the master, so queued input stays pending.
    int fd = ttyFd >= 0 ? (ttyEof ? -1 : ttyFd) : inFd;
    while (fd >= 0 && !pending.empty()) {
      ssize_t n = ::write(fd, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      pending.clear();  // the child closed its end: the rest cannot be delivered
      break;
    }
    // A pty is never closed here; closeStdin sends Ctrl-D instead.
    if (pending.empty() && closeWhenDrained && ttyFd < 0) closeFd(inFd);
  }

  void reap() {
    if (exited || pid <= 0) return;
    int st = 0;
    struct rusage ru {};
    // WNOHANG: returns 0 while the child still runs, so the pump never blocks here.
    pid_t r = ::wait4(pid, &st, WNOHANG, &ru);
    if (r == pid) {
      exited = true;
      maxRssKiB = ru.ru_maxrss;
      // Exit code 3 gives 3, death by SIGKILL (9) gives 137, anything else -1.
      status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    }
  }

  void killSession() {
    if (pid <= 0) return;
    // Members are killed one by one because a process that moved to another process group is still
    // in the session; kill(-pid) then covers the child's own group.
    for (pid_t p : sessionMembers(pid)) ::kill(p, SIGKILL);
    ::kill(-pid, SIGKILL);
  }

  bool readUntil(std::string& stream, int& fd, const std::string& text,
                 std::chrono::milliseconds timeout) {
    // The caller's timeout never extends past the run's deadline.
    auto until = std::min(Clock::now() + timeout, deadline);
    while (stream.find(text) == std::string::npos) {
      // A closed stream or passed time ends the wait, with one last look at what was read.
      if (fd < 0 || Clock::now() >= until) return stream.find(text) != std::string::npos;
      pump(until);
    }
    return true;
  }
};

QuorvelProcess::QuorvelProcess(const std::vector<std::string>& args, const Env& env,
                               const std::string& stdinText, RunOptions options)
    : impl_(std::make_unique<Impl>()) {
  ignoreSigpipeOnce();
  Impl& m = *impl_;
  m.args = args;
  if (options.binary.empty()) options.binary = QUORVEL_BIN;
  // An own sandbox is made if either directory is missing; it belongs to Impl, so its directories
  // go away with this object.
  if (options.home.empty() || options.tmpdir.empty()) {
    m.ownSandbox = std::make_unique<Sandbox>();
    if (options.home.empty()) options.home = m.ownSandbox->home();
    if (options.tmpdir.empty()) options.tmpdir = m.ownSandbox->tmpdir();
  }
  if (options.cwd.empty()) options.cwd = options.home;
  m.options = options;
  m.pending = stdinText;

  // Starts from an empty map, so nothing of the test process's environment reaches the child
  // except what is listed here.
  std::map<std::string, std::string> vars = {
      {"HOME", options.home},
      {"TMPDIR", options.tmpdir},
      {"PATH", fixturesDir() + "/bin:/usr/bin:/bin"},
  };
  // Sanitizer settings only steer the instrumented binary's runtime, so they pass through.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) vars[name] = v;
  }
  // Caller entries come last, so they can replace or remove HOME, PATH or the sanitizer variables.
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }

  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<std::string> envStrings;
  // The map's ordering gives the child its variables sorted by name.
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {options.binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // inPipe starts at -1 so that modes other than Pipe leave inFd at -1.
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1}, execPipe[2];
  int ptyMaster = -1, ptySlave = -1, devNull = -1;
  // execPipe is close-on-exec: a successful exec closes its write end and the parent reads EOF; a
  // failure writes errno into it instead.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      pipe2(execPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  switch (options.stdinMode) {
    case StdinMode::Pipe:
      if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      break;
    case StdinMode::DevNull:
      devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case StdinMode::Pty:
      if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
      }
      // Close-on-exec keeps the pty descriptors out of the exec'd program except as the duplicated
      // 0, 1 and 2.
      fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);
      fcntl(ptySlave, F_SETFD, FD_CLOEXEC);
      break;
  }
  // Putting stdout or stderr on the pty is only possible when a pty was opened.
  if ((options.stdoutOnPty || options.stderrOnPty) && options.stdinMode != StdinMode::Pty) {
    throw std::runtime_error("stdoutOnPty/stderrOnPty need StdinMode::Pty");
  }
  const int outTarget = options.stdoutOnPty ? ptySlave : outPipe[1];
  const int errTarget = options.stderrOnPty ? ptySlave : errPipe[1];
  // Raw pointers are taken before fork, so the child needs no allocation.
  const char* cwd = options.cwd.c_str();
  const char* binary = argStrings[0].c_str();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The blocked-signal mask survives fork and exec, so it is emptied for the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals survive exec: a test run from a background job has SIGINT ignored, and
    // the harness ignores SIGPIPE. The child starts as from a terminal, with defaults.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    // Makes the child a session and group leader, so its pid is its session id and process group
    // id, which killSession and sessionMembers rely on.
    setsid();
    int in = inPipe[0];
    if (options.stdinMode == StdinMode::DevNull) in = devNull;
    if (options.stdinMode == StdinMode::Pty) {
      // TIOCSCTTY needs a session leader without a controlling terminal, which setsid has just
      // made.
      ioctl(ptySlave, TIOCSCTTY, 0);
      in = ptySlave;
    }
    // dup2 gives descriptors without close-on-exec, so 0, 1 and 2 survive the exec.
    if (dup2(in, 0) < 0 || dup2(outTarget, 1) < 0 || dup2(errTarget, 2) < 0) _exit(127);
    if (chdir(cwd) != 0) {
      int e = errno;
      (void)!write(execPipe[1], &e, sizeof e);
      _exit(127);
    }
    // Descriptors of the test process (server sockets, other runs' pipes) stay out of the child.
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
    {
      // Used when close_range is unavailable or fails; execPipe[1] stays open so an exec failure
      // can still be reported.
      for (int fd = 3; fd < 4096; ++fd) {
        if (fd != execPipe[1]) ::close(fd);
      }
    }
    execve(binary, argv.data(), envp.data());
    int e = errno;
    (void)!write(execPipe[1], &e, sizeof e);
    _exit(127);
  }
  m.pid = pid_ = pid;
  // The deadline counts from fork, not from the first wait.
  m.deadline = Clock::now() + options.timeout;
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(execPipe[1]);
  m.outFd = outPipe[0];
  m.errFd = errPipe[0];
  // The parent drops the child's ends, so EOF arrives once the child and its descendants close
  // theirs.
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  m.inFd = inPipe[1];
  if (devNull >= 0) ::close(devNull);
  if (ptySlave >= 0) ::close(ptySlave);
  if (ptyMaster >= 0) {
    // In Pty mode the master is both input and output.
    m.ttyFd = m.inFd = ptyMaster;
  }
  for (int fd : {m.outFd, m.errFd, m.inFd}) {
    if (fd >= 0) setNonBlocking(fd);
  }
  int execErr = 0;
  ssize_t n;
  // Blocks until exec succeeds (EOF, n == 0) or the child writes an errno.
  while ((n = ::read(execPipe[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
  }
  ::close(execPipe[0]);
  if (n == static_cast<ssize_t>(sizeof execErr)) {
    ::waitpid(pid, nullptr, 0);
    m.pid = pid_ = 0;
    throw std::runtime_error("cannot start " + options.binary + " in " + options.cwd + ": " +
                             std::strerror(execErr));
  }
}

QuorvelProcess::~QuorvelProcess() {
  Impl& m = *impl_;
  if (!m.finished && m.pid > 0) {
    m.killSession();
    // Blocking wait is fine here: the child was just sent SIGKILL.
    if (!m.exited) ::waitpid(m.pid, nullptr, 0);
  }
  closeFd(m.outFd);
  closeFd(m.errFd);
  // In Pty mode inFd aliases ttyFd, so it is reset to avoid closing the same descriptor twice.
  if (m.ttyFd >= 0) {
    closeFd(m.ttyFd);
    m.inFd = -1;
  }
  closeFd(m.inFd);
}

const std::string& QuorvelProcess::out() const { return impl_->out; }
const std::string& QuorvelProcess::tty() const { return impl_->tty; }

// Read through the master, since both ends of a pty share one set of terminal settings.
bool QuorvelProcess::ttyEcho() const {
  termios t{};
  if (impl_->ttyFd < 0 || tcgetattr(impl_->ttyFd, &t) != 0) return false;
  return (t.c_lflag & ECHO) != 0;
}
const std::string& QuorvelProcess::err() const { return impl_->err; }

bool QuorvelProcess::readStdoutUntil(const std::string& text, std::chrono::milliseconds timeout) {
  return impl_->readUntil(impl_->out, impl_->outFd, text, timeout);
}

bool QuorvelProcess::readStderrUntil(const std::string& text, std::chrono::milliseconds timeout) {
  return impl_->readUntil(impl_->err, impl_->errFd, text, timeout);
}

void QuorvelProcess::writeStdin(const std::string& text) {
  impl_->pending += text;
  // Writes what fits now; the rest goes out in later pump rounds.
  impl_->flushStdin();
}

void QuorvelProcess::closeStdin() {
  if (impl_->ttyFd >= 0) {
    // On a terminal in canonical mode Ctrl-D ends the child's pending read; the master stays open.
    writeStdin("\x04");
    return;
  }
  impl_->closeWhenDrained = true;
  impl_->flushStdin();
}

void QuorvelProcess::signal(int sig) {
  // Only the child's own pid, never its process group.
  if (impl_->pid > 0 && !impl_->exited) ::kill(impl_->pid, sig);
}

RunResult QuorvelProcess::wait() {
  Impl& m = *impl_;
  // In pipe mode stdin is closed once drained, so a child that reads to EOF can finish.
  if (m.ttyFd < 0) m.closeWhenDrained = true;
  RunResult r;
  r.pid = m.pid;
  if (m.finished) {
    ADD_FAILURE() << "QuorvelProcess::wait called twice";
    return r;
  }
  // Until the child exits, then a short grace for a grandchild that still holds the pipes.
  std::optional<Clock::time_point> graceEnd;
  while (true) {
    auto now = Clock::now();
    if (!m.exited && now >= m.deadline) {
      m.timedOut = true;
      break;
    }
    if (m.exited) {
      // The grace starts when the exit is first seen and lasts two seconds.
      if (!graceEnd) graceEnd = now + std::chrono::seconds(2);
      bool open = m.outFd >= 0 || m.errFd >= 0;
      // Ends once both pipes are closed or the grace has passed.
      if (!open || now >= *graceEnd) break;
    }
    m.pump(graceEnd ? *graceEnd : m.deadline);
  }
  // Recorded before the kill; after a timeout the unreaped child itself is still alive and so
  // among them.
  r.leftovers = sessionMembers(m.pid);
  m.killSession();
  if (!m.exited) {
    int st = 0;
    struct rusage ru {};
    ::wait4(m.pid, &st, 0, &ru);
    m.exited = true;
    m.maxRssKiB = ru.ru_maxrss;
    m.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  }
  // Whatever was still buffered in the pipes.
  if (m.outFd >= 0) m.drain(m.outFd, m.out);
  if (m.errFd >= 0) m.drain(m.errFd, m.err);
  if (m.ttyFd >= 0) m.drain(m.ttyFd, m.tty);
  m.finished = true;
  r.out = m.out;
  r.err = m.err;
  r.tty = m.tty;
  r.status = m.status;
  r.maxRssKiB = m.maxRssKiB;
  r.timedOut = m.timedOut;
  if (m.timedOut) {
    ADD_FAILURE() << "timed out after " << m.options.timeout.count()
                  << " ms:" << describeArgs(m.args) << "\n"
                  << r;
  }
  return r;
}

// root_ is declared before home_ and tmpdir_, so it is already set when their initializers use it.
Sandbox::Sandbox() : root_(makeTempDir()), home_(root_ + "/home"), tmpdir_(root_ + "/tmp") {
  std::filesystem::create_directory(home_);
  std::filesystem::create_directory(tmpdir_);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const Env& env,
                       const std::string& stdinText, RunOptions options) const {
  // Only empty fields are filled; explicit caller choices win.
  if (options.home.empty()) options.home = home_;
  if (options.tmpdir.empty()) options.tmpdir = tmpdir_;
  return runQuorvel(args, env, stdinText, std::move(options));
}

std::unique_ptr<QuorvelProcess> Sandbox::start(const std::vector<std::string>& args, const Env& env,
                                               const std::string& stdinText,
                                               RunOptions options) const {
  if (options.home.empty()) options.home = home_;
  if (options.tmpdir.empty()) options.tmpdir = tmpdir_;
  return startQuorvel(args, env, stdinText, std::move(options));
}

RunResult runQuorvel(const std::vector<std::string>& args, const Env& env,
                     const std::string& stdinText, RunOptions options) {
  // Taken before options is moved into the process.
  bool pty = options.stdinMode == StdinMode::Pty;
  QuorvelProcess p(args, env, stdinText, std::move(options));
  // With a pipe, EOF follows stdinText; a pty run ends only by the child's exit or the timeout.
  if (!pty) p.closeStdin();  // a pty stays open, as a terminal would
  return p.wait();
}

std::unique_ptr<QuorvelProcess> startQuorvel(const std::vector<std::string>& args, const Env& env,
                                             const std::string& stdinText, RunOptions options) {
  return std::make_unique<QuorvelProcess>(args, env, stdinText, std::move(options));
}

}  // namespace quorvel::e2e
