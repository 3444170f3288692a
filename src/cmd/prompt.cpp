/*
 * Reads user input from standard input: a trimmed line, a password typed with echo off, or a
 * password taken from a file or piped stdin. Every stdin read goes one byte at a time through
 * readByte, which retries on EINTR. promptPassword blocks SIGINT and SIGTERM, and a watcher thread
 * restores the terminal and exits with 130 if one arrives. changePasswordRead callers pass a
 * shared stdinUsed flag, so at most one password of a pair can come from stdin.
 */
#include "cmd/prompt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"

namespace quorvel::cmd {

namespace {

// Prompts go to stderr and are flushed at once, so they appear before the blocking read and stay
// out of stdout.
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
    // Any read error other than an interrupted call becomes an Error carrying the system's
    // message.
    if (errno != EINTR) throw Error(std::strerror(errno));
  }
}

}  // namespace

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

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
  // End of input with nothing typed is an error. A partial last line without a newline is still
  // returned, and an empty line ended by a newline returns "".
  if (ended && trimmed.empty()) throw Error("no input given");
  return trimmed;
}

std::string promptPassword(const std::string& prompt) {
  struct termios saved;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
    throw Error(std::string("reading terminal state: ") + std::strerror(errno));
  }

  // Signals go to a watcher that puts the terminal back before exiting.
  sigset_t set, oldMask;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The signals are blocked in this thread, and the watcher created next inherits the mask. Only
  // sigtimedwait then receives them, instead of the default action ending the process with echo
  // still off.
  pthread_sigmask(SIG_BLOCK, &set, &oldMask);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    // With a 50 ms wait, the watcher notices done within about that long after finish sets it.
    struct timespec tick = {0, 50 * 1000 * 1000};
    while (!done.load()) {
      if (sigtimedwait(&set, nullptr, &tick) > 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        (void)!::write(STDERR_FILENO, "\n", 1);
        // _exit skips destructors and atexit handlers. The status is 130 for SIGTERM as well as
        // SIGINT.
        _exit(130);
      }
    }
  });

  // finish restores the terminal first. It prints the newline that the unechoed Enter never
  // showed. It then stops and joins the watcher before restoring the old signal mask, so no signal
  // is left blocked with nobody waiting for it.
  auto finish = [&] {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    writeStderr("\n");
    done.store(true);
    watcher.join();
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  };

  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ICANON keeps line editing, so bytes arrive only after Enter. ISIG keeps Ctrl-C raising SIGINT
  // for the watcher. ICRNL turns a typed carriage return into a newline.
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  writeStderr(prompt);

  std::string password;
  try {
    char c;
    bool any = false;
    while (true) {
      if (!readByte(c)) {
        // End of input before any byte is an error. After at least one byte, what was read so far
        // is returned as the password.
        if (!any) throw Error("EOF");
        break;
      }
      any = true;
      if (c == '\n') break;
      if (c == '\r') continue;
      // A backspace byte removes the last stored character. On an empty password it is ignored.
      if (c == '\b') {
        if (!password.empty()) password.pop_back();
        continue;
      }
      password += c;
    }
  } catch (const Error& e) {
    finish();
    throw wrapError("reading password: ", e);
  }
  finish();
  return password;
}

// Exactly one trailing newline is removed, then one carriage return. So "pw\r\n" gives "pw", but
// "pw\n\n" gives "pw\n". Other whitespace is kept. An empty result is refused, naming which
// password it was.
std::string changePasswordTrim(const std::string& which, std::string bytes) {
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (bytes.empty()) throw Error(strf("the %s password is empty", which.c_str()));
  return bytes;
}

std::string readAllStdin() { return readAll(STDIN_FILENO); }

std::string changePasswordRead(const std::string& which, const std::string& flagValue,
                               bool& stdinUsed) {
  // Any value other than empty or "-" is a file path. Empty and "-" both mean stdin.
  if (!flagValue.empty() && flagValue != "-") {
    std::string content;
    try {
      content = readFile(flagValue);
    } catch (const Error& e) {
      throw wrapError(strf("reading the %s password from %s: ", which.c_str(), flagValue.c_str()),
                      e);
    }
    return changePasswordTrim(which, content);
  }
  // stdinUsed was set by an earlier call for the other password, and a second read would find
  // stdin already drained.
  if (stdinUsed) {
    throw Error(strf("the %s password would also be read from stdin, and stdin cannot be split in "
                     "two: give it its own file with --%s-password-file <path>",
                     which.c_str(), which.c_str()));
  }
  struct stat st;
  // A character device on stdin, such as a terminal, means nothing was piped in. Refusing here
  // avoids waiting on an interactive read.
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISCHR(st.st_mode)) {
    throw Error(strf(
        "no %s password given: pass --current-password-file <path> and --new-password-file "
        "<path> (either may be \"-\" for stdin), or set $VYR_PASSWORD for the current one. "
        "Neither password is ever taken as a flag value, so neither can land in your shell "
        "history",
        which.c_str()));
  }
  // stdin is marked used before the read, so a failed read still counts as having consumed it.
  stdinUsed = true;
  std::string data;
  try {
    data = readAllStdin();
  } catch (const Error& e) {
    throw wrapError(strf("reading the %s password from stdin: ", which.c_str()), e);
  }
  return changePasswordTrim(which, data);
}

}  // namespace quorvel::cmd
