#include "output/live_line.h"

namespace quorvel::output {

namespace {

// Back to the line's start, and erase to its end.
constexpr std::string_view kClear = "\r\x1b[K";

}  // namespace

bool termControlsCursor(const EnvLookup& env) {
  std::string term = envOr(env, "TERM");
  return !term.empty() && term != "dumb";
}

LiveLine::LiveLine(std::ostream& out, const TerminalFacts& terminal, const EnvLookup& env)
    : out_(out), terminal_(terminal), on_(terminal.terminal && termControlsCursor(env)) {}

LiveLine::~LiveLine() { close(); }

void LiveLine::draw(std::string_view bytes) {
  note_->drawing([&] { writeControl(out_, bytes); });
}

void LiveLine::show(std::string_view text) {
  if (!on_ || closed_) return;
  if (!note_) {
    note_ = std::make_unique<InterruptNote>(terminal_.fd);
    note_->set(std::string(kClear) + noteText_);
  }
  std::string line(kClear);
  line += escapeControls(text);
  // One column is kept free: a line that fills the row puts some terminals'
  // cursor on the next one, where the carriage return would not reach it.
  const int columns = terminalColumns(terminal_);
  const size_t room = columns > 1 ? static_cast<size_t>(columns) - 1 : 0;
  if (room > 0 && line.size() - kClear.size() > room) {
    size_t cut = kClear.size() + room;
    while (cut > kClear.size() && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) cut--;
    line.resize(cut);  // at a character's first byte
  }
  draw(line);
  shown_ = true;
}

void LiveLine::clear() {
  if (!shown_) return;
  draw(kClear);
  shown_ = false;
}

void LiveLine::setInterruptNote(std::string_view text) {
  noteText_ = escapeControls(text) + "\n";
  if (note_) note_->set(std::string(kClear) + noteText_);
}

void LiveLine::close() {
  if (closed_) return;
  clear();
  note_.reset();
  closed_ = true;
}

}  // namespace quorvel::output
