// Runs the built quorvel binary as a child process with a clean, test-controlled environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::e2e {

/// Variables added to the child's environment; a std::nullopt value removes the variable
/// (also one of the harness's own, such as PATH).
using Env = std::map<std::string, std::optional<std::string>>;

/// What the child's standard input is.
enum class StdinMode {
  Pipe,     ///< a pipe fed with stdinText, then closed (EOF)
  DevNull,  ///< /dev/null
  Pty,      ///< a pseudo-terminal (also the controlling terminal), fed with stdinText
};

struct RunOptions {
  std::string binary{};  ///< empty: QUORVEL_BIN
  std::string home{};    ///< empty: a fresh temporary directory for this run
  std::string tmpdir{};  ///< empty: a fresh temporary directory for this run
  std::string cwd{};     ///< empty: the home directory
  StdinMode stdinMode = StdinMode::Pipe;
  /// The whole run's limit; past it the child's session is killed and the test fails.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  /// In Pty mode, standard output and/or standard error are that pty as well; what they get
  /// then arrives in RunResult::tty (line feeds as the terminal writes them, "\r\n").
  bool stdoutOnPty = false;
  bool stderrOnPty = false;
};

/// What a finished run produced.
struct RunResult {
  std::string out;
  std::string err;
  std::string tty;  ///< what the child wrote to the pty (echo included), in Pty mode
  int status = -1;  ///< exit code, or 128 + signal number
  pid_t pid = 0;
  long maxRssKiB = 0;  ///< the child's peak resident memory, as the kernel counted it
  bool timedOut = false;
  /// Processes of the child's session (e.g. a kubectl it started) still running after it
  /// exited; the harness kills them after recording them.
  std::vector<pid_t> leftovers;
};
/// Status, stdout and stderr, for failure messages: EXPECT_EQ(r.status, 0) << r;
std::ostream& operator<<(std::ostream& os, const RunResult& r);

/// A running child, for tests that interact with it while it runs.
class QuorvelProcess {
 public:
  QuorvelProcess(const std::vector<std::string>& args, const Env& env, const std::string& stdinText,
                 RunOptions options);
  /// Kills the child's session and reaps the child when wait() was not called.
  ~QuorvelProcess();
  QuorvelProcess(const QuorvelProcess&) = delete;
  QuorvelProcess& operator=(const QuorvelProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Reads output until the text has appeared (anywhere in what was read so far); false when
  /// the timeout passes or the stream ends first.
  bool readStdoutUntil(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool readStderrUntil(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Output read so far.
  const std::string& out() const;
  const std::string& err() const;
  const std::string& tty() const;
  /// Whether the pty's echo is on now (also after wait(), until destruction); false unless Pty.
  bool ttyEcho() const;
  /// Queues more standard input (Pipe or Pty mode). startQuorvel keeps the pipe open until
  /// closeStdin() or wait(); runQuorvel closes it once stdinText is written.
  void writeStdin(const std::string& text);
  /// Closes the stdin pipe once the queued input is written (in Pty mode: sends Ctrl-D).
  void closeStdin();
  /// Sends a signal to the child itself (not its children).
  void signal(int sig);
  /// Reads everything until the child exits (or the run's timeout passes) and returns the result.
  RunResult wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  pid_t pid_ = 0;
};

/// Owns a temporary home and tmpdir that persist across runs (state files, config) and are
/// removed in the destructor.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& home() const { return home_; }
  const std::string& tmpdir() const { return tmpdir_; }
  /// runQuorvel with this home and tmpdir.
  RunResult run(const std::vector<std::string>& args, const Env& env = {},
                const std::string& stdinText = "", RunOptions options = {}) const;
  std::unique_ptr<QuorvelProcess> start(const std::vector<std::string>& args, const Env& env = {},
                                        const std::string& stdinText = "",
                                        RunOptions options = {}) const;

 private:
  std::string root_;
  std::string home_;
  std::string tmpdir_;
};

/// Runs quorvel to completion. The child's environment is only HOME, TMPDIR and
/// PATH=<fixtures>/bin:/usr/bin:/bin, plus env; it runs in a session of its own.
RunResult runQuorvel(const std::vector<std::string>& args, const Env& env = {},
                     const std::string& stdinText = "", RunOptions options = {});
std::unique_ptr<QuorvelProcess> startQuorvel(const std::vector<std::string>& args,
                                             const Env& env = {}, const std::string& stdinText = "",
                                             RunOptions options = {});

/// A new empty directory under the test process's temporary directory.
std::string makeTempDir(const std::string& prefix = "quorvel-e2e-");
/// Writes a file (creating parent directories) with the given mode.
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string readFile(const std::string& path);
/// The fixtures directory (tests/fixtures).
std::string fixturesDir();
/// Whether a process with this pid exists and is not a zombie.
bool processAlive(pid_t pid);
/// The pid a child wrote to `file`, waiting up to `wait` for it to appear; 0 if none came.
pid_t pidFrom(const std::string& file, std::chrono::milliseconds wait = std::chrono::seconds(0));

}  // namespace quorvel::e2e
