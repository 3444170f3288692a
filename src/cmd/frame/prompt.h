#pragma once
// Terminal prompts and the password readers of the account commands.
#include <string>

namespace quorvel::cmd {

/// Whether standard input is a terminal.
bool stdinIsTerminal();

/// Whether standard input is a character device (a terminal, or the null
/// device); false when its kind cannot be determined.
bool stdinIsCharDevice();

/// Writes the prompt to standard error, reads one line from standard input
/// and returns it trimmed; throws "no input given" only when input ends before
/// any non-blank text.
std::string promptLine(const std::string& prompt);

/// Reads a password from the terminal on standard input without echo. The
/// terminal state is restored, and input still queued there dropped, on every
/// way out: on SIGINT/SIGTERM (then the process exits with 130) and on any
/// other signal whose default ends the process (which then ends by that signal). Throws without reading when
/// echo cannot be turned off. Returned as typed, not trimmed.
std::string promptPassword(const std::string& prompt);

/// Reads text that may span lines (a pasted key) from the terminal on standard
/// input without echo, up to the end of input (Ctrl-D on an empty line); the
/// terminal is restored as by promptPassword. Returned as typed; throws when a
/// line reached the terminal's line limit, past which it drops what is typed.
std::string promptSecretText(const std::string& prompt);

/// A secret given on standard input: read without echo after `prompt` when
/// standard input is a terminal, else all of standard input as it is; a
/// failure to read the latter is wrapped with `readFailure`.
std::string readSecretFromStdin(const std::string& prompt, const std::string& readFailure);

/// readSecretFromStdin without every trailing carriage return and line feed.
std::string readSecretLine(const std::string& prompt, const std::string& readFailure);

/// Removes one trailing line feed, then one trailing carriage return.
void dropLineEnd(std::string& bytes);

/// dropLineEnd, then throws "the %s password is empty" when nothing is left.
std::string changePasswordTrim(const std::string& which, std::string bytes);

/// Reads the `which` ("current" or "new") password from the file named by
/// `flagValue`, or from standard input when it is empty or "-" (never from a
/// terminal, and never for both passwords: `stdinUsed` is shared).
std::string changePasswordRead(const std::string& which, const std::string& flagValue,
                               bool& stdinUsed);

/// Reads all of standard input (throws with the system's message on failure).
std::string readAllStdin();

}  // namespace quorvel::cmd
