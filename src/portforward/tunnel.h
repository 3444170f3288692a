#pragma once
// A `kubectl port-forward` tunnel to a cluster service, and the interrupt
// watcher that stops tunnels when the user presses Ctrl-C.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::portforward {

/// An open tunnel: the local port and the kubectl child serving it.
class Session {
 public:
  Session(int localPort, pid_t child) : LocalPort(localPort), pid_(child) {}
  ~Session() { Stop(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// "http://localhost:<LocalPort>".
  std::string BaseURL() const;
  /// Kills the child (SIGKILL) and reaps it, once; later or concurrent calls
  /// (the watcher thread and Close) do nothing.
  void Stop();
  pid_t pid() const { return pid_; }
  /// When the child has ended: reaps it and tells how ("kubectl exited with
  /// status 1"); Stop then does nothing.
  std::optional<std::string> pollExit();

  const int LocalPort;

 private:
  std::mutex mu_;
  pid_t pid_;
  bool stopped_ = false;
};

/// Opens a tunnel to svc/<service> in the namespace; ready once the local
/// port accepts connections (15 s at most).
std::shared_ptr<Session> Start(const std::string& ns, const std::string& service, int remotePort);

/// A port on 127.0.0.1 that was free a moment ago.
int freePort();

/// Probes 127.0.0.1:<port> until it accepts a connection or `limit` passes.
/// When `child` is given and exits meanwhile, fails at once, since a port
/// nobody serves any more could be taken by another local program.
void waitForPort(int port, std::chrono::milliseconds limit, Session* child = nullptr);

/// Starts `argv[0]` (found on PATH) with default signal handling and an empty
/// signal mask, standard input from /dev/null, standard output to `stdoutFd`
/// (-1: /dev/null) and standard error to the program's own or /dev/null.
/// Throws quorvel::Error with the system's reason when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, bool quietStderr);

/// "exited with status N" / "was killed by signal N" for a waitpid status.
std::string describeExit(int status);

/// Registers a session with the process's one interrupt watcher, starting
/// it on first use: SIGINT and SIGTERM are blocked in the calling thread
/// (threads made later inherit that) and a detached thread waits for one,
/// stops every registered session and ends the process with status 130.
/// Call it from the main thread before starting other threads.
void watchInterrupts(std::shared_ptr<Session> s);

}  // namespace quorvel::portforward
