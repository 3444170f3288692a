#pragma once
// Server text on a terminal. A name or an error body holding escape sequences
// could otherwise clear the screen, move the cursor or set the window title,
// so where a stream is a terminal its control characters are written as
// visible escapes; pipes and files get the bytes unchanged.
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel::output {

/// Notes whether standard output and standard error are terminals. Called
/// once at start-up; until then neither counts as one.
void detectTerminals();

/// Whether control characters written to this stream are shown escaped: it
/// writes to standard output or standard error, and that was a terminal at
/// start-up.
bool escapesControls(const std::ostream& out);

/// Appends the text with every control character but tab and line feed
/// escaped: bytes below 0x20 and DEL as \xHH (ESC is \x1b), and the C1 code
/// points U+0080..U+009F (UTF-8 C2 80..C2 9F) as \u00HH (CSI is \u009b), hex
/// in lower case. Everything else, backslashes and invalid UTF-8 included,
/// is kept as it is.
void appendEscapedControls(std::string& to, std::string_view text);
std::string escapeControls(std::string_view text);

/// Server text as it is written to this stream: escaped where
/// escapesControls(out), else unchanged.
std::string shownOn(const std::ostream& out, std::string_view text);

}  // namespace quorvel::output
