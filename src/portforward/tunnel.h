#pragma once
// A `kubectl port-forward` tunnel to a cluster service, and the interrupt
// watcher that stops tunnels (and removes half-written files) when the user
// presses Ctrl-C.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/env.h"

namespace quorvel::portforward {

/// The interrupt watch of the sessions and files that need one (see
/// watchInterrupts and RemoveOnInterrupt). It lives as long as they do.
class InterruptWatch;

/// An open tunnel: the local port and the kubectl child serving it.
class Session {
 public:
  /// A session whose child is started by `launch`.
  explicit Session(int localPort) : LocalPort(localPort), pid_(0) {}
  /// Leaves the interrupt watch, if any, then stops.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// "http://localhost:<LocalPort>".
  std::string BaseURL() const;
  /// Kills the child (SIGKILL) and reaps it, once; later or concurrent calls
  /// (the watcher thread and Close) do nothing.
  void Stop();
  pid_t pid() const { return pid_; }
  /// Starts the child (`spawn`, output discarded, errors shown) under the
  /// session's lock, so a Stop at the same moment either comes first and no
  /// child starts, or kills the one started. Throws what spawn throws.
  void launch(const std::vector<std::string>& argv, const EnvLookup& env);
  /// When the child has ended: reaps it and tells how ("kubectl exited with
  /// status 1"); Stop then does nothing.
  std::optional<std::string> pollExit();
  /// Whether every listening socket that a connection to 127.0.0.1:<port>
  /// could reach is one of the child's own descriptors (and there is one).
  bool ownsListener(int port);

  const int LocalPort;

 private:
  friend void watchInterrupts(std::shared_ptr<Session> s);

  std::mutex mu_;
  pid_t pid_;
  bool stopped_ = false;
  std::shared_ptr<InterruptWatch> watch_;  // set once watched
};

/// Opens a tunnel to svc/<service> in the namespace; ready once the local
/// port accepts connections and its listener is the child's (15 s at most).
/// kubectl is found on the PATH of `env`. With `watch`, the session is
/// registered with the interrupt watcher before kubectl starts, so no signal
/// can leave it running.
std::shared_ptr<Session> Start(const std::string& ns, const std::string& service, int remotePort,
                               const EnvLookup& env, bool watch = false);

/// A port on 127.0.0.1 that was free a moment ago.
int freePort();

/// Probes 127.0.0.1:<port> until it accepts a connection or `limit` passes.
/// When `child` is given, the port only counts once its listener is the
/// child's: the port was handed to kubectl in arguments every local user can
/// read, and whoever listens there first would get our requests. When the
/// child exits meanwhile, fails at once, since a port nobody serves any more
/// could be taken by another local program.
void waitForPort(int port, std::chrono::milliseconds limit, Session* child = nullptr);

/// Where `name` is on the PATH of `env`: the first absolute entry holding an
/// executable file. Empty and relative entries are skipped, since they name
/// whatever directory the program runs in; an unset PATH finds nothing.
std::optional<std::string> lookPath(const std::string& name, const EnvLookup& env);

/// Starts `argv[0]` (found by lookPath in `env`, run by its absolute path) with default
/// signal handling and an empty signal mask, standard input from /dev/null,
/// standard output to `stdoutFd` (-1: /dev/null) and standard error to the
/// program's own or /dev/null. The child gets no other descriptor, an
/// environment without VYR_TOKEN, VYR_PASSWORD and VYR_USER, and is killed
/// when this process ends, however it ends. That kill follows the thread that
/// starts the child, so call this from the main thread, which lives as long
/// as the process. Throws quorvel::Error with the system's reason when it
/// cannot start.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, bool quietStderr,
            const EnvLookup& env);

/// "exited with status N" / "was killed by signal N" for a waitpid status.
std::string describeExit(int status);

/// Registers a session with the interrupt watch, starting one when none runs
/// in this process: SIGINT and SIGTERM are blocked in the calling thread
/// (threads made later inherit that) and a thread waits for one, removes the
/// files held by RemoveOnInterrupt, writes the InterruptNote held, if any,
/// stops every registered session and ends the process with status 130. The watch belongs to its sessions and files:
/// when the last of them is gone its thread ends and the calling thread gets
/// back the signals it had. Call it from the main thread before starting
/// other threads, and let the session end on the main thread. Registering a
/// session twice does nothing.
void watchInterrupts(std::shared_ptr<Session> s);

/// A file that must not outlive an interrupt, such as a download not yet
/// renamed into place. While one is held, the interrupt watcher removes it
/// before it ends the process: on SIGINT or SIGTERM (status 130, as for a
/// tunnel) and on SIGHUP, after which the process ends by that signal as it
/// would have. Constructing one joins the interrupt watch (starting one if
/// none runs) and, unless the program was started with SIGHUP ignored, keeps
/// SIGHUP blocked in the calling thread (for the watcher to take) until it is
/// destroyed. Create and destroy it on the main thread, before the work
/// starts other threads.
class RemoveOnInterrupt : public TempFileWatch {
 public:
  RemoveOnInterrupt();
  /// Forgets the file, if still held, without removing it.
  ~RemoveOnInterrupt() override;
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

  /// Runs `create`, which makes the file and returns its path (empty when it
  /// made none), so that an interrupt either comes first or finds the file
  /// held. One file per holder.
  void hold(const std::function<std::string()>& create) override;
  /// Runs `finish` (the rename that gives the file its final name, or its
  /// removal) so that an interrupt comes wholly before it or after it, then
  /// forgets the file, also when `finish` throws.
  void release(const std::function<void()>& finish) override;

 private:
  std::shared_ptr<InterruptWatch> watch_;
  std::string path_;
  bool unblockHangup_ = false;
};

}  // namespace quorvel::portforward
