#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/errors.h"

namespace quorvel {

namespace {

// The bytes left to read of a regular file from the descriptor's offset (a
// descriptor may start mid-file); 0 when that is not known.
size_t bytesLeft(int fd) {
  struct stat st {};
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at) {
    return static_cast<size_t>(st.st_size - at);
  }
  return 0;
}

}  // namespace

std::string readAll(int fd, size_t headroom) {
  std::string data;
  // A regular file of known size is read straight into a buffer of that
  // size: a points file may be a hundred megabytes, and growing a buffer by
  // doubling would copy it several times and touch twice the memory.
  if (size_t want = bytesLeft(fd); want > 0) {
    data.reserve(want + headroom);
    data.resize(want);
    size_t have = 0;
    while (have < want) {
      ssize_t n = ::read(fd, data.data() + have, want - have);
      if (n > 0) {
        have += static_cast<size_t>(n);
      } else if (n == 0) {
        break;  // the file shrank meanwhile
      } else if (errno != EINTR) {
        throw Error(std::strerror(errno));
      }
    }
    data.resize(have);
    if (have < want) return data;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      if (headroom > 0) data.reserve(data.size() + headroom);
      return data;
    } else if (errno != EINTR) {
      throw Error(std::strerror(errno));
    }
  }
}

std::string readFile(const std::string& path, size_t headroom) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("open " + path + ": " + std::strerror(errno));
  try {
    std::string data = readAll(fd, headroom);
    ::close(fd);
    return data;
  } catch (const Error& e) {
    ::close(fd);
    throw Error("read " + path + ": " + e.message());
  }
}

namespace {

// readBlocks, with read failures prefixed by `what` (a failure of `block`
// itself is its own and passes unchanged).
void readBlocksOf(int fd, const std::string& what, const std::function<void(size_t)>& expect,
                  const std::function<void(std::string_view)>& block) {
  expect(bytesLeft(fd));
  // Small enough to stay in the processor's cache between the read and its use.
  constexpr size_t kBlock = 256 << 10;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBlock);
    if (n > 0) {
      block(std::string_view(buf.get(), static_cast<size_t>(n)));
    } else if (n == 0) {
      return;
    } else if (errno != EINTR) {
      throw Error(what + std::strerror(errno));
    }
  }
}

}  // namespace

void readBlocks(int fd, const std::function<void(size_t)>& expect,
                const std::function<void(std::string_view)>& block) {
  readBlocksOf(fd, "", expect, block);
}

void readFileBlocks(const std::string& path, const std::function<void(size_t)>& expect,
                    const std::function<void(std::string_view)>& block) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("open " + path + ": " + std::strerror(errno));
  try {
    readBlocksOf(fd, "read " + path + ": ", expect, block);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace quorvel
