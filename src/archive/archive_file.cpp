/*
 * Keeps a packed archive in a temporary file with no name. create opens one in a directory,
 * falling back to a private name that is unlinked at once. append writes at the end and counts the
 * bytes. The moves hand the descriptor over, so only one object ever closes it.
 */
#include "archive/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errors.h"
#include "base/fd_stream.h"

namespace quorvel::archive {

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1 and 0, so its destructor closes nothing.
ArchiveFile::ArchiveFile(ArchiveFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(std::exchange(o.size_, 0)), dir_(std::move(o.dir_)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = std::exchange(o.size_, 0);
    dir_ = std::move(o.dir_);
  }
  return *this;
}

ArchiveFile ArchiveFile::create(const std::string& dir) {
  ArchiveFile f;
  f.dir_ = dir;
  f.fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (f.fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a private name, removed at once.
    std::string tmpl =
        dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + ".quorvel-archive-XXXXXX";
    // mkostemp fills in the XXXXXX in place, and the unlink leaves the descriptor as the file's
    // only hold.
    f.fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (f.fd_ >= 0) ::unlink(tmpl.c_str());
  }
  if (f.fd_ < 0) {
    throw Error("creating a temporary file in " + dir + ": " + errnoText(errno) +
                " (set TMPDIR to a writable directory)");
  }
  return f;
}

void ArchiveFile::append(const void* data, size_t n) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that takes no bytes is reported as a full disk, while EINTR retries the same write.
    int err = w < 0 ? errno : ENOSPC;  // a regular file that takes nothing is full
    if (w <= 0) {
      std::string msg =
          "writing the archive to a temporary file in " + dir_ + ": " + errnoText(err);
      if (err == ENOSPC || err == EDQUOT) {
        msg += " (free some space there, or set TMPDIR to a directory with room)";
      }
      throw Error(msg);
    }
    p += w;
    n -= static_cast<size_t>(w);
    size_ += static_cast<uint64_t>(w);
  }
}

}  // namespace quorvel::archive
