#pragma once
// A line on a terminal that is rewritten in place while something takes time
// (the deploy's wait): drawn only where it can be taken back, cleared before
// anything else is written and on every way out, interrupts included.
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/interrupt_note.h"
#include "output/terminal_text.h"

namespace quorvel::output {

/// Whether a terminal of this TERM takes cursor control (a carriage return
/// that rewrites the line, the erase sequence): not when TERM is unset,
/// empty or "dumb".
bool termControlsCursor(const EnvLookup& env);

/// The live line of one stream. It draws only when the stream is a terminal
/// that takes cursor control; elsewhere every call does nothing, so what the
/// stream gets is exactly what it would get without it. While drawn, an
/// interrupt (SIGINT, SIGTERM, SIGHUP) clears it and writes the interrupt
/// note, and the process then ends as the signal would have ended it.
class LiveLine {
 public:
  LiveLine(std::ostream& out, const TerminalFacts& terminal, const EnvLookup& env);
  /// close()
  ~LiveLine();
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

  /// Whether the line is drawn at all on this stream.
  bool on() const { return on_; }
  /// Draws the text in place of the line, its control characters escaped and
  /// cut to the terminal's width as it is now (a wrapped line could not be
  /// rewritten).
  void show(std::string_view text);
  /// Takes the line off the screen, for other output; show draws it again.
  void clear();
  /// The line an interrupt writes once the live line is cleared (a line feed
  /// is added), from now on.
  void setInterruptNote(std::string_view text);
  /// Clears the line and stops watching for interrupts: the work it showed is over.
  void close();

 private:
  void draw(std::string_view bytes);

  std::ostream& out_;
  TerminalFacts terminal_;
  bool on_;
  bool shown_ = false;
  bool closed_ = false;
  std::string noteText_;
  std::unique_ptr<InterruptNote> note_;  // from the first show to close
};

}  // namespace quorvel::output
