#include "cmd/frame/prompt.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/frame/args.h"

namespace quorvel::cmd {

namespace {

void writeStderr(const std::string& s) {
  std::cerr << s;
  std::cerr.flush();
}

// Reads one byte from standard input; returns false at the end of input.
bool readByte(char& c) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw Error(std::strerror(errno));
  }
}

}  // namespace

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stdinIsCharDevice() {
  struct stat st;
  return ::fstat(STDIN_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string readSecretFromStdin(const std::string& prompt, const std::string& readFailure) {
  if (stdinIsTerminal()) return promptPassword(prompt);
  return readStdinArg(readFailure);
}

std::string readSecretLine(const std::string& prompt, const std::string& readFailure) {
  std::string secret = readSecretFromStdin(prompt, readFailure);
  while (!secret.empty() && (secret.back() == '\r' || secret.back() == '\n')) secret.pop_back();
  return secret;
}

void dropLineEnd(std::string& bytes) {
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
}

std::string promptLine(const std::string& prompt) {
  writeStderr(prompt);
  std::string line;
  bool ended = false;
  char c;
  // Byte by byte, so nothing past the line is consumed from the terminal.
  while (true) {
    if (!readByte(c)) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  std::string trimmed = trimSpace(line);
  if (ended && trimmed.empty()) throw Error("no input given");
  return trimmed;
}

namespace {

// The terminal state the password prompt found, for the signal handler.
struct termios promptSaved;

// Whether a signal's default action ends the process; those are the signals
// that must not end it with echo off.
bool endsByDefault(int sig) {
  switch (sig) {
    case SIGKILL:  // cannot be caught
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      // Between SIGSYS and SIGRTMIN lie the C library's own signals.
      return sig <= SIGSYS || (sig >= SIGRTMIN && sig <= SIGRTMAX);
  }
}

// Puts echo back, ends the prompt's line, then ends the process: with 130 for
// an interrupt or termination, otherwise as the signal itself would.
void promptSignalHandler(int sig) {
  // What was typed at the prompt is dropped with it, as on the way out.
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &promptSaved);
  (void)!::write(STDERR_FILENO, "\n", 1);
  if (sig == SIGINT || sig == SIGTERM) _exit(130);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // pending until unblocked: the handler blocks it
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  _exit(128 + sig);  // not reached
}

// The prompt's handlers, in place while it runs; the actions they replaced
// are put back by the destructor.
class PromptSignals {
 public:
  PromptSignals() {
    struct sigaction act = {};
    act.sa_handler = promptSignalHandler;
    // Every other signal waits while one is handled, so the process ends by
    // the first (a SIGPIPE from the handler's own write included).
    sigfillset(&act.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
      if (!endsByDefault(sig)) continue;
      struct sigaction old;
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      // A signal the program was started ignoring, or that has a handler of
      // its own, does not end it here either; interrupt and termination
      // always end the prompt.
      bool byDefault = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
      if (!byDefault && sig != SIGINT && sig != SIGTERM) continue;
      if (::sigaction(sig, &act, nullptr) == 0) replaced_.push_back({sig, old});
    }
  }
  ~PromptSignals() {
    for (const auto& [sig, old] : replaced_) ::sigaction(sig, &old, nullptr);
  }
  PromptSignals(const PromptSignals&) = delete;
  PromptSignals& operator=(const PromptSignals&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> replaced_;
};

}  // namespace

namespace {

// Reads from the terminal on standard input with echo off: one line, or with
// `wholeInput` every line up to the end of input (Ctrl-D on an empty line).
std::string readWithoutEcho(const std::string& prompt, bool wholeInput) {
  if (::tcgetattr(STDIN_FILENO, &promptSaved) != 0) {
    throw Error(std::string("reading terminal state: ") + std::strerror(errno));
  }
  const struct termios saved = promptSaved;

  // From here until the terminal is back, a signal that ends the program
  // puts echo back first (a handler runs in whichever thread takes it).
  std::optional<PromptSignals> signals;
  signals.emplace();

  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  // A password is never read while the terminal would show it: tcsetattr
  // reports success when any part of the change took, so look again.
  std::string echoFailure;
  struct termios now;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
    echoFailure = std::strerror(errno);
  } else if (::tcgetattr(STDIN_FILENO, &now) != 0) {
    echoFailure = std::strerror(errno);
  } else if ((now.c_lflag & ECHO) != 0) {
    echoFailure = "the terminal still echoes";
  }
  if (!echoFailure.empty()) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    signals.reset();
    throw Error("turning terminal echo off: " + echoFailure);
  }

  // Whatever is still queued once the prompt is done (the rest of a paste,
  // lines typed ahead) was typed blind and meant for the prompt: it is
  // dropped, never left for the shell to run and keep in its history.
  auto finish = [&] {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    signals.reset();
    writeStderr("\n");
  };
  writeStderr(prompt);

  std::string text;
  try {
    char c;
    bool any = false;
    while (true) {
      if (!readByte(c)) {
        if (!any) throw Error("EOF");
        break;
      }
      any = true;
      if (c == '\n' && !wholeInput) break;
      if (c == '\r') continue;
      if (c == '\b') {
        if (!text.empty()) text.pop_back();
        continue;
      }
      text += c;
    }
  } catch (const Error& e) {
    finish();
    throw wrapError("reading password: ", e);
  }
  finish();
  return text;
}

}  // namespace

std::string promptPassword(const std::string& prompt) { return readWithoutEcho(prompt, false); }

std::string promptSecretText(const std::string& prompt) {
  std::string text = readWithoutEcho(prompt, true);
  // The terminal keeps at most this many bytes of one line and silently drops
  // the rest of it; a line that long may have been cut, so it is not used.
  constexpr size_t kTerminalLineLimit = 4095;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start >= kTerminalLineLimit) {
      throw Error(strf("a line of %zu bytes or more may have been cut short by the terminal, "
                       "which keeps no more of a line: give the value in a file or through a "
                       "pipe instead",
                       kTerminalLineLimit));
    }
    start = end + 1;
  }
  return text;
}

std::string changePasswordTrim(const std::string& which, std::string bytes) {
  dropLineEnd(bytes);
  if (bytes.empty()) throw Error(strf("the %s password is empty", which.c_str()));
  return bytes;
}

std::string readAllStdin() { return readAll(STDIN_FILENO); }

std::string changePasswordRead(const std::string& which, const std::string& flagValue,
                               bool& stdinUsed) {
  if (!flagValue.empty() && flagValue != "-") {
    return changePasswordTrim(
        which, readFileArg(flagValue, strf("reading the %s password from %s: ", which.c_str(),
                                           flagValue.c_str())));
  }
  if (stdinUsed) {
    throw Error(strf("the %s password would also be read from stdin, and stdin cannot be split in "
                     "two: give it its own file with --%s-password-file <path>",
                     which.c_str(), which.c_str()));
  }
  if (stdinIsCharDevice()) {
    throw Error(strf(
        "no %s password given: pass --current-password-file <path> and --new-password-file "
        "<path> (either may be \"-\" for stdin), or set $VYR_PASSWORD for the current one. "
        "Neither password is ever taken as a flag value, so neither can land in your shell "
        "history",
        which.c_str()));
  }
  stdinUsed = true;
  return changePasswordTrim(
      which, readStdinArg(strf("reading the %s password from stdin: ", which.c_str())));
}

}  // namespace quorvel::cmd
