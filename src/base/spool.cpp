/*
 * Spools a fetch into a nameless temporary file, then replays it to the real output in 64 KiB
 * chunks, so the destination sees bytes only after fetch has returned.
 */
#include "base/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/fd_stream.h"

namespace quorvel {

uint64_t spoolThenCopy(const std::string& tempTemplate,
                       const std::function<uint64_t(std::ostream&)>& fetch, std::ostream& out) {
  std::string tmpl = tempTemplate;
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw osError("open", tmpl, errno);
  ::unlink(tmpl.c_str());
  OwnedFd owned{fd};
  FdBuf buf(fd);
  std::ostream spool(&buf);
  uint64_t n = fetch(spool);
  if (buf.error != 0) throw osError("write", tmpl, buf.error);
  if (::lseek(fd, 0, SEEK_SET) < 0) throw osError("seek", tmpl, errno);
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw osError("read", tmpl, errno);
    }
    if (got == 0) break;
    out.write(chunk.data(), got);
    if (!out) break;
  }
  out.flush();
  return n;
}

}  // namespace quorvel
