#pragma once
// Last words on a terminal: while a line is rewritten in place (the deploy's
// wait line), an interrupt must not leave it half-drawn on the screen. An
// InterruptNote holds the bytes that clear it and say what is left undone;
// when SIGINT, SIGTERM or SIGHUP ends the process they are written first,
// and the process still ends as that signal would have ended it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

/// The bytes to write to a descriptor if an interrupt ends the process while
/// this lives. For each of SIGINT, SIGTERM and SIGHUP not ignored, a handler
/// writes them and then hands the signal back to the action it had before
/// (the default one: the process ends by the signal). The tunnel's interrupt
/// watcher, which takes SIGINT and SIGTERM before any handler could, writes
/// them with writeInterruptNote before it ends the process. One lives at a
/// time; make and destroy it on the main thread.
class InterruptNote {
 public:
  explicit InterruptNote(int fd);
  /// Gives the signals back the actions they had.
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;

  /// The bytes to write from now on.
  void set(std::string bytes);
  /// Runs `draw`, which writes to the same descriptor, wholly before or after
  /// the note is written from another thread; once the note is out, `draw` is
  /// skipped, so nothing is drawn below it.
  void drawing(const std::function<void()>& draw);

 private:
  // Every text set stays while this lives: a handler may be reading an earlier one.
  std::vector<std::unique_ptr<const std::string>> texts_;
};

/// Writes the note of the InterruptNote alive, if any, once; later calls and
/// the handlers then write nothing. For a thread that is about to end the
/// process on an interrupt; holds off until a drawing in progress is done.
void writeInterruptNote();

}  // namespace quorvel
