#pragma once
// The source-directory packer: a directory tree as a gzip-compressed tar archive.
#include <string>

#include "archive/archive_file.h"

namespace quorvel::archive {

/// Packs every entry below `dir` (not `dir` itself) into a gzip-compressed
/// POSIX tar archive, compressed on every processor into one gzip member and
/// written to an unnamed file in the temporary directory (`tmpDir`, by
/// default tempDirectory()), and returns that file. Entries come
/// depth first, each directory's entries sorted by name; names are relative to
/// `dir`, directories end with "/", symbolic links are stored as links and never
/// followed (a `dir` that is itself a link to a directory is followed). Entries
/// other than files, directories and links are refused. Throws quorvel::Error
/// ("archiving <dir>: ..." and the closing errors) on failure; a temporary
/// directory that cannot be written or runs full is an "archiving" error too.
ArchiveFile TarGzDir(const std::string& dir);
ArchiveFile TarGzDir(const std::string& dir, const std::string& tmpDir);

}  // namespace quorvel::archive
