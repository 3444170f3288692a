#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvel {

AtomicFile::AtomicFile(Options options) : o_(std::move(options)) {
  std::string tmpl = o_.tempTemplate;
  int err = 0;
  auto create = [&] {
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    err = errno;
    return fd_ >= 0 ? tmpl : std::string();
  };
  if (o_.watch != nullptr) {
    o_.watch->hold(create);
  } else {
    create();
  }
  if (fd_ < 0) throw osError("open", named(tmpl), err);
  tmp_ = tmpl;
  buf_ = std::make_unique<FdBuf>(fd_);
  stream_ = std::make_unique<std::ostream>(buf_.get());
}

AtomicFile::~AtomicFile() { discard(); }

const std::string& AtomicFile::named(const std::string& temporary) const {
  return o_.errorsNameTarget ? o_.target : temporary;
}

void AtomicFile::commit() {
  if (buf_->error != 0) throw osError("write", named(tmp_), buf_->error);
  if (o_.mode && ::fchmod(fd_, *o_.mode) != 0) throw osError("chmod", tmp_, errno);
  // On disk before it takes the target's name, so even a crash right after
  // the rename leaves the whole new file or the old one.
  if (::fsync(fd_) != 0) throw osError("sync", named(tmp_), errno);
  if (::close(fd_) != 0) {
    fd_ = -1;
    throw osError("close", named(tmp_), errno);
  }
  fd_ = -1;
  auto rename = [&] {
    int renamed = ::rename(tmp_.c_str(), o_.target.c_str());
    int err = errno;
    if (renamed != 0) ::unlink(tmp_.c_str());
    tmp_.clear();
    if (renamed != 0) throw osError("rename", o_.target, err);
  };
  if (o_.watch != nullptr) {
    o_.watch->release(rename);
  } else {
    rename();
  }
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (tmp_.empty()) return;
  auto remove = [&] { ::unlink(tmp_.c_str()); };
  if (o_.watch != nullptr) {
    o_.watch->release(remove);
  } else {
    remove();
  }
  tmp_.clear();
}

AtomicFile::Options replacingOptions(const std::string& target, TempFileWatch* watch) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // A file of the caller's keeps its own permission bits, as it would if it
  // were overwritten; anything else gets 0644 less the umask, as a new file
  // does. Another user's file, or a link to one (in a shared directory such
  // as /tmp), would otherwise choose the mode, 0666 included, of the caller's
  // new file.
  mode_t mode;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    mode = st.st_mode & 0777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0644 & ~mask;
  }
  // Named after the target so a leftover is recognisable, and short enough
  // that a long target name still leaves room for the suffix.
  return {.target = target,
          .tempTemplate = dir + "." + base.substr(0, 200) + ".tmp-XXXXXX",
          .mode = mode,
          .errorsNameTarget = true,
          .watch = watch};
}

}  // namespace quorvel
