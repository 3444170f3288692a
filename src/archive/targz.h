#pragma once
// The source-directory packer: a directory tree as a gzip-compressed tar archive.
#include <string>

namespace quorvel::archive {

/// Packs every entry below `dir` (not `dir` itself) into a gzip-compressed
/// POSIX tar archive held wholly in memory and returns its bytes. Entries come
/// depth first, each directory's entries sorted by name; names are relative to
/// `dir`, directories end with "/", symbolic links are stored as links and never
/// followed (a `dir` that is itself a link to a directory is followed). Entries
/// other than files, directories and links are refused. Throws quorvel::Error
/// ("archiving <dir>: ..." and the closing errors) on failure.
std::string TarGzDir(const std::string& dir);

}  // namespace quorvel::archive
