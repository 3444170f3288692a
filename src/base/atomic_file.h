#pragma once
// The one atomic file writer, for state files and downloads alike: the bytes
// go to a new temporary file beside the target, which takes the target's
// name only once complete, so an interrupted write never leaves a half file.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/fd_stream.h"

namespace quorvel {

/// Keeps a temporary file from outliving an interrupt (the tunnel's interrupt
/// watcher provides one); base itself watches no signals.
class TempFileWatch {
 public:
  virtual ~TempFileWatch() = default;
  /// Runs `create`, which makes the file and returns its path (empty when it
  /// made none), so that an interrupt either comes first or finds it held.
  virtual void hold(const std::function<std::string()>& create) = 0;
  /// Runs `finish` (the rename or the removal) so that an interrupt comes
  /// wholly before or after it, then forgets the file, also when it throws.
  virtual void release(const std::function<void()>& finish) = 0;
};

/// A file that replaces its target only when complete. The constructor
/// creates the temporary file from `tempTemplate` (a path in the target's
/// directory ending in XXXXXX; created exclusively, mode 0600, close-on-exec);
/// commit() gives it `mode` when one is set, syncs it to disk, closes it and
/// renames it over the target. Until then the target is untouched, and a
/// temporary file that was not committed is removed.
class AtomicFile {
 public:
  struct Options {
    std::string target;
    std::string tempTemplate;
    /// The permission bits given before the sync; none keeps 0600.
    std::optional<mode_t> mode{};
    /// Whether the open, write, sync and close failures name the target
    /// ("open <target>: ..."), else the temporary file. A rename failure
    /// always names the target, a chmod failure the temporary file.
    bool errorsNameTarget = false;
    /// Watches the temporary file from its creation to its rename or removal.
    TempFileWatch* watch = nullptr;
  };

  explicit AtomicFile(Options options);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Where the content goes; a failed write is reported by commit().
  std::ostream& stream() { return *stream_; }
  /// Puts the complete file in the target's place; throws on any failure,
  /// after which the temporary file is removed and the target untouched.
  void commit();

 private:
  void discard();
  const std::string& named(const std::string& temporary) const;

  Options o_;
  std::string tmp_;
  int fd_ = -1;
  std::unique_ptr<FdBuf> buf_;
  std::unique_ptr<std::ostream> stream_;
};

/// The options of a file that replaces `target` as overwriting it would:
/// the temporary file is ".<name, at most 200 bytes>.tmp-XXXXXX" in the
/// target's directory, it gets the target's own permission bits when the
/// target is a regular file of the caller's, not a link (else 0644 less the
/// umask), only once complete, and failures name the target.
AtomicFile::Options replacingOptions(const std::string& target, TempFileWatch* watch);

}  // namespace quorvel
