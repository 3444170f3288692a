#pragma once
// The source-directory packer: a directory tree as a gzip-compressed tar archive.
#include <sys/types.h>

#include <optional>
#include <string>

#include "archive/archive_file.h"

namespace quorvel::archive {

/// Packs every entry below `dir` (not `dir` itself) into a gzip-compressed
/// POSIX tar archive, compressed on every processor into one gzip member and
/// written to an unnamed file in the temporary directory (`tmpDir`, by default
/// /tmp; commands pass tempDirectory of their environment), and returns that
/// file. Entries come depth first, each directory's entries sorted by name;
/// names are relative to `dir`, directories end with "/", symbolic links are
/// stored as links and never followed (a `dir` that is itself a link to a
/// directory is followed). Entries other than files, directories and links
/// are refused. Throws quorvel::Error ("archiving <dir>: ..." and the closing
/// errors) on failure; a temporary directory that cannot be written or runs
/// full is an "archiving" error too.
ArchiveFile TarGzDir(const std::string& dir);
ArchiveFile TarGzDir(const std::string& dir, const std::string& tmpDir);

/// What to pack and what to refuse, for a tree that must be exactly the one
/// that was vetted.
struct PackOptions {
  /// An opened directory to pack in place of opening `dir` by name (`dir`
  /// then only names it in messages). The walk reads it through a descriptor
  /// of its own, so this one stays open and unmoved; -1: open `dir`.
  int dirFd = -1;
  /// When set, any entry owned by neither this user nor root, and any
  /// directory or file (the root included) that someone else may write, is
  /// refused with an error naming it: someone else could have put code there.
  /// The rule is WriteTrust's; a symbolic link is judged by its owner alone.
  std::optional<uid_t> onlyOwner{};
  /// With onlyOwner: that user's private group (privateGroupOf), whose write
  /// bit grants no one else anything; none: a group's write bit is refused.
  std::optional<gid_t> privateGroup{};
  /// Where the archive's unnamed file goes; empty: /tmp.
  std::string tmpDir{};
};

/// TarGzDir with options; with none it packs exactly as TarGzDir(dir).
ArchiveFile TarGzDir(const std::string& dir, const PackOptions& options);

}  // namespace quorvel::archive
