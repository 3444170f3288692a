/*
 * Adapts the system's errno reasons to message text and writes a std::ostream's bytes to a
 * descriptor; overflow routes single characters through xsputn, so both share one loop and one
 * saved error.
 */
#include "base/fd_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

Error osError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::streamsize FdBuf::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      // Returning short of n makes the stream fail, while retrying after EINTR keeps a signal from
      // ending the write.
      error = errno;
      return done;
    }
    done += w;
  }
  return done;
}

FdBuf::int_type FdBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

OwnedFd::~OwnedFd() {
  if (fd >= 0) ::close(fd);
}

}  // namespace quorvel
