#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace quorvel {

std::string readAll(int fd) {
  std::string data;
  // A regular file says how big it is: room for all of it at once, so a
  // large input is never moved while it grows (the buffers left behind by
  // growing would stay in the process as well).
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size) data.reserve(static_cast<size_t>(st.st_size - at));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      throw Error(std::strerror(errno));
    }
  }
}

std::string readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("open " + path + ": " + std::strerror(errno));
  try {
    std::string data = readAll(fd);
    ::close(fd);
    return data;
  } catch (const Error& e) {
    ::close(fd);
    throw Error("read " + path + ": " + e.message());
  }
}

}  // namespace quorvel
