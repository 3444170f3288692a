#pragma once
// Writing straight to a file descriptor through a std::ostream.
#include <streambuf>
#include <string>
#include <utility>

#include "base/errors.h"

namespace quorvel {

/// "<op> <path>: <the system's reason for err>".
Error osError(const std::string& op, const std::string& path, int err);
/// The system's reason for err with a lower-case first letter ("no such file
/// or directory"), as the packer's messages print it.
std::string errnoText(int err);

/// A stream buffer that writes straight to a descriptor, unbuffered: the
/// transport hands over large chunks, and nothing of them is held in memory.
/// The first failed write is kept in `error` (its errno); the stream then fails.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}
  int error = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;

 private:
  int fd_;
};

/// Closes the descriptor on every way out, unless released.
struct OwnedFd {
  int fd;
  ~OwnedFd();
  int release() { return std::exchange(fd, -1); }
};

}  // namespace quorvel
