/*
 * Decides where a state file lives, and reads, writes and removes it. statePath uses the directory
 * from userConfigDir; when there is none it uses the temporary directory and marks the result
 * shared. For shared paths, readStateFile refuses links and any file that is not regular, not
 * owned by the effective user, or writable by group or others. writeStateFile first creates
 * missing parents with makeDirs, then AtomicFile writes a hidden temporary file beside the target
 * and commits it.
 */
#include "api/statefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/env.h"
#include "base/errors.h"

namespace quorvel::api {

namespace {

// Splits at the last slash: "a/b/c" gives "a/b", "/a" gives "/", and a name with no slash gives
// ".".
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with mode 0700 for every directory it creates.
void makeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw osError("mkdir", dir, ENOTDIR);
    return;
  }
  std::string parent = parentOf(dir);
  // Parents are made first; the recursion ends at "/" or ".", which are their own parents.
  if (parent != dir) makeDirs(parent);
  // EEXIST is accepted because the directory may appear between the stat above and this mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw osError("mkdir", dir, errno);
}

}  // namespace

std::optional<std::string> userConfigDir(const EnvLookup& env) {
  if (std::string xdg = envOr(env, "XDG_CONFIG_HOME"); !xdg.empty()) {
    if (xdg[0] != '/') return std::nullopt;  // a relative value makes it unavailable
    return xdg;
  }
  std::string home = envOr(env, "HOME");
  if (home.empty()) return std::nullopt;
  return home + "/.config";
}

StatePath statePath(const EnvLookup& env, const std::string& name,
                    const std::string& fallbackName) {
  if (auto dir = userConfigDir(env)) return {*dir + "/orvane-ai/" + name, false};
  return {tempDirectory(env) + "/" + fallbackName, true};
}

std::optional<std::string> readStateFile(const StatePath& p) {
  // O_NONBLOCK keeps the open from hanging on a FIFO at the path; the type checks below then
  // refuse such a file.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // In the shared directory the name is predictable: never follow a link there.
  if (p.shared) flags |= O_NOFOLLOW;
  int fd = ::open(p.path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    // With O_NOFOLLOW, a link as the last component fails with ELOOP, which is read as no file.
    if (p.shared && errno == ELOOP) return std::nullopt;
    throw osError("open", p.path, errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    throw osError("stat", p.path, e);
  }
  if (p.shared && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)) {
    // Planted by someone else, or writable by others: not ours to trust.
    ::close(fd);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw osError("read", p.path, EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("read " + p.path + ": not a regular file");
  }
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw osError("read", p.path, e);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

void writeStateFile(const StatePath& p, const std::string& content) {
  std::string dir = parentOf(p.path);
  makeDirs(dir);
  // The base name starts after the separator, except under "/", which ends in one already: "/a/b"
  // gives "b" and "/x" gives "x".
  std::string base = p.path.substr(dir.size() + (dir == "/" ? 0 : 1));
  // Created exclusively with mode 0600, which it keeps; failures name the
  // temporary file.
  AtomicFile file({.target = p.path, .tempTemplate = dir + "/." + base + ".tmp-XXXXXX"});
  file.stream().write(content.data(), static_cast<std::streamsize>(content.size()));
  file.commit();
}

void removeStateFile(const StatePath& p) {
  if (::unlink(p.path.c_str()) != 0 && errno != ENOENT) throw osError("remove", p.path, errno);
}

}  // namespace quorvel::api
