#pragma once
// Where a packed archive lives until it is uploaded: an unnamed temporary
// file, so the archive's size is bounded by the disk rather than by memory,
// and nothing is left behind however the process ends.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::archive {

/// A packed archive: an unnamed file open for reading and writing, and the
/// number of bytes written to it. Owns the descriptor; movable, not copyable.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile();
  ArchiveFile(ArchiveFile&& o) noexcept;
  ArchiveFile& operator=(ArchiveFile&& o) noexcept;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  /// A new empty file in `dir`, readable and writable by its owner only, with
  /// no name (or one removed at once where the file system cannot do without).
  /// Throws quorvel::Error naming the directory and the fix.
  static ArchiveFile create(const std::string& dir);

  /// Appends bytes at the end. Throws quorvel::Error; a full disk names the fix.
  void append(const void* data, size_t n);

  /// The descriptor (-1 when empty); the archive's bytes are at offsets 0 to size().
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string dir_;
};

}  // namespace quorvel::archive
