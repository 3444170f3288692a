#pragma once
// Server text on a terminal. A name or an error body holding escape sequences
// could otherwise clear the screen, move the cursor, set the window title or
// write the clipboard, so where a stream is a terminal its control characters
// are written as visible escapes; pipes and files get the bytes unchanged.
//
// The program's own texts hold no control characters but tab and line feed,
// so the escaping sits in the standard streams themselves: every block, note,
// remark and body written to a terminal passes through it, and a new renderer
// cannot forget it. Tables escape their cells before laying them out, so that
// the widths are those of the escaped cells (escaping twice changes nothing).
// Terminal control of the program's own (the deploy's wait line) goes past
// the escaping through writeControl.
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace quorvel::output {

/// Notes whether standard output and standard error are terminals, and how
/// wide, and puts an EscapingBuf in front of each that is one. Called once at
/// start-up, after the standard streams are set up (sync_with_stdio replaces
/// their buffers); until then neither counts as one.
void detectTerminals();

/// What the program knows of the terminal behind a standard stream.
struct TerminalFacts {
  /// The stream writes to a terminal.
  bool terminal = false;
  /// Its width in columns at start-up; 0 when unknown, and off a terminal.
  int columns = 0;
  /// The descriptor the stream writes to, for reading the width again; -1 for none.
  int fd = -1;
};

/// The facts detectTerminals found for this stream: those of standard output
/// or standard error when it writes to one of them (by buffer, as
/// escapesControls counts), else none (not a terminal).
TerminalFacts terminalFacts(const std::ostream& out);

/// The terminal's width now, so that a window resized meanwhile counts: read
/// from the descriptor, else the width at start-up; 0 when unknown.
int terminalColumns(const TerminalFacts& t);

/// Whether a descriptor the program opened itself (a download's target,
/// whatever its name) is a terminal, whose writes then need escaping too.
bool isTerminal(int fd);

/// Whether control characters written to this stream are shown escaped: it
/// writes to standard output or standard error, and that was a terminal at
/// start-up.
bool escapesControls(const std::ostream& out);

/// Appends the text with every control character but tab and line feed
/// escaped, hex in lower case: bytes below 0x20 and DEL as \xHH (ESC is
/// \x1b); the C1 code points U+0080..U+009F (UTF-8 C2 80..C2 9F) as \u00HH
/// (CSI is \u009b); a byte 0x80..0x9F that is not part of a valid UTF-8
/// character (complete, not overlong, not a surrogate) as \xHH, since a
/// terminal reading bytes takes it as a C1 control; and the bidirectional
/// overrides and isolates U+202A..U+202E and U+2066..U+2069, which would show
/// the text after them in another order, as \u202e and so on. Everything
/// else, backslashes and the other bytes of invalid UTF-8 included, is kept as
/// it is; the escapes are plain ASCII, so escaping twice changes nothing.
void appendEscapedControls(std::string& to, std::string_view text);
std::string escapeControls(std::string_view text);

/// Server text as it is written to this stream: escaped where
/// escapesControls(out), else unchanged.
std::string shownOn(const std::ostream& out, std::string_view text);

/// Writes the program's own terminal control (a carriage return, an erase
/// sequence) to the stream as it is, past the escaping of server text; what
/// was written to the stream before goes out first.
void writeControl(std::ostream& out, std::string_view bytes);

/// A stream buffer that passes text on to another with its control characters
/// escaped as appendEscapedControls does. A UTF-8 character that a write ends
/// before it is complete (up to 3 bytes) is held back, across flushes too,
/// until the next bytes show what it is, so text written in pieces (a followed
/// log) is escaped as the whole would be; finish() writes what is still held,
/// escaped as the lone bytes it then is, once the text is complete.
class EscapingBuf : public std::streambuf {
 public:
  explicit EscapingBuf(std::streambuf* sink) : sink_(sink) {}
  void finish();
  /// Writes the bytes to the sink unescaped, after any byte still held.
  void writeRaw(std::string_view bytes);

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  std::streambuf* sink_;
  std::string held_;     // the start of a character not yet written
  std::string escaped_;  // reused between writes
};

}  // namespace quorvel::output
