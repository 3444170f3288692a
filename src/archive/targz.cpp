#include "archive/targz.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/parallel_gzip.h"
#include "base/errors.h"
#include "base/fd_stream.h"
#include "base/strings.h"
#include "base/write_trust.h"

namespace quorvel::archive {

namespace {

// Size of each read from a file: large enough that the per-call overhead of
// read(2) disappears next to deflate, small enough to stay in cache until the
// compressor has consumed it.
constexpr size_t kReadChunk = 256 << 10;

Error sysError(const char* op, const std::string& path, int err) {
  return Error(strf("%s %s: %s", op, path.c_str(), errnoText(err).c_str()));
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

/// Owns a file descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

/// Where the tar stream goes: compressed into one gzip member on every
/// processor, the member written to the unnamed temporary file.
struct Output {
  ArchiveFile file;
  std::optional<Error> fileFailure;  // the temporary file's, which ends the pack
  ParallelGzip gzip;

  explicit Output(ArchiveFile f)
      : file(std::move(f)), gzip([this](const unsigned char* p, size_t n) {
          try {
            file.append(p, n);
          } catch (const Error& e) {
            fileFailure = e;
            throw;
          }
        }) {}
};

la_ssize_t writeOutput(struct archive* a, void* clientData, const void* buf, size_t n) {
  // Nothing may be thrown through the archive library's C frames.
  try {
    static_cast<Output*>(clientData)->gzip.write(buf, n);
  } catch (const std::bad_alloc&) {
    archive_set_error(a, ENOMEM, "out of memory");
    return -1;
  } catch (const std::exception& e) {
    archive_set_error(a, EIO, "%s", e.what());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

std::string archiveMessage(struct archive* a) {
  const char* m = archive_error_string(a);
  return m != nullptr && *m != '\0' ? m : "unknown archive error";
}

/// Makes the calling thread use a UTF-8 character type while it lives. The
/// archive writer converts names from the locale's charset when it records
/// them in extended headers; under the default "C" locale every non-ASCII name
/// would be marked as undecodable bytes, which other tar readers warn about.
/// File names are bytes: valid UTF-8 goes in as UTF-8, anything else still
/// goes in unchanged, marked as binary.
class Utf8Ctype {
 public:
  Utf8Ctype() : loc_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (loc_ != nullptr) prev_ = ::uselocale(loc_);
  }
  Utf8Ctype(const Utf8Ctype&) = delete;
  Utf8Ctype& operator=(const Utf8Ctype&) = delete;
  ~Utf8Ctype() {
    if (loc_ == nullptr) return;
    ::uselocale(prev_);
    ::freelocale(loc_);
  }

 private:
  locale_t loc_;
  locale_t prev_ = nullptr;
};

/// Walks the tree and writes one entry per file-system entry below the root.
class Packer {
 public:
  Packer(struct archive* a, std::optional<WriteTrust> trust)
      : a_(a), trust_(trust), buf_(new char[kReadChunk]) {}

  /// Refuses, when the walk is vetting, an entry that someone other than the
  /// accepted owner could have put there or changed (the rule of WriteTrust).
  void vet(const struct stat& st, const std::string& fsPath) {
    if (!trust_) return;
    const Unsafe why = trust_->judge(st);
    if (why == Unsafe::none) return;
    if (why == Unsafe::foreignOwner) {
      throw Error(strf("%s is owned by another user (uid %u), so it is not packed: check what it "
                       "is, then remove it or take it over",
                       fsPath.c_str(), static_cast<unsigned>(st.st_uid)));
    }
    std::string who = "any user can write to it";
    if (why == Unsafe::sharedGroupWritable) {
      const std::string& name = groupName(st.st_gid);
      who =
          "its group " + (name.empty() ? std::to_string(st.st_gid) : name) + " is not yours alone";
    }
    const bool dir = S_ISDIR(st.st_mode);
    throw Error(
        strf("%s is writable by group or others (%s), so someone else could have %s: "
             "check %s, then run chmod go-w %s",
             fsPath.c_str(), who.c_str(), dir ? "put files in it" : "changed it",
             dir ? "what it holds" : "it", fsPath.c_str()));
  }

  /// vet of the directory opened as fd, which is closed when it fails.
  void vetOpened(int fd, const std::string& fsPath) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      throw sysError("stat", fsPath, err);
    }
    try {
      vet(st, fsPath);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }

  /// Walks the directory at fsPath (opened as fd, which the walk takes over);
  /// rel is the entry-name prefix of its contents ("" at the root).
  void walkDir(int fd, const std::string& fsPath, const std::string& rel) {
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      int err = errno;
      ::close(fd);
      throw sysError("open", fsPath, err);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* de = ::readdir(d);
      if (de == nullptr) {
        if (errno != 0) throw sysError("readdirent", fsPath, errno);
        break;
      }
      if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
      names.emplace_back(de->d_name);
    }
    // Byte-wise order, the same on every system and locale.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) addEntry(::dirfd(d), name, joinPath(fsPath, name), rel + name);
  }

 private:
  void addEntry(int dirFd, const std::string& name, const std::string& fsPath,
                const std::string& rel) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      throw sysError("lstat", fsPath, errno);
    }
    vet(st, fsPath);
    if (S_ISLNK(st.st_mode)) {
      EntryPtr e = header(st, rel);
      archive_entry_copy_symlink(e.get(), readLink(dirFd, name, fsPath).c_str());
      writeHeader(e.get(), fsPath);
    } else if (S_ISDIR(st.st_mode)) {
      writeHeader(header(st, rel + "/").get(), fsPath);
      int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) throw sysError("open", fsPath, errno);
      if (trust_) vetOpened(fd, fsPath);
      walkDir(fd, fsPath, rel + "/");
    } else if (S_ISREG(st.st_mode)) {
      addFile(dirFd, name, fsPath, rel);
    } else {
      // A pipe would block the read forever and a socket or device has no
      // content to pack: refuse them before anything opens them.
      throw Error(
          strf("%s: is a %s; only regular files, directories and symbolic links can be packed",
               fsPath.c_str(), kindName(st.st_mode)));
    }
  }

  void addFile(int dirFd, const std::string& name, const std::string& fsPath,
               const std::string& rel) {
    // Non-blocking and not following links, so an entry swapped for a pipe or
    // a link after it was examined cannot hang or redirect the read.
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) throw sysError("open", fsPath, errno);
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) throw sysError("stat", fsPath, errno);
    if (!S_ISREG(st.st_mode)) {
      throw Error(
          strf("%s: changed while being packed (no longer a regular file)", fsPath.c_str()));
    }
    vet(st, fsPath);
    int flags = ::fcntl(fd.fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      throw sysError("fcntl", fsPath, errno);
    }

    EntryPtr e = header(st, rel);
    archive_entry_set_size(e.get(), st.st_size);
    writeHeader(e.get(), fsPath);

    // The header promised st_size bytes; a file that grows or shrinks while it
    // is read would otherwise be cut or zero-padded without a word.
    const auto size = static_cast<uint64_t>(st.st_size);
    uint64_t copied = 0;
    for (;;) {
      ssize_t n = ::read(fd.fd, buf_.get(), kReadChunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw sysError("read", fsPath, errno);
      }
      if (n == 0) break;
      if (copied + static_cast<uint64_t>(n) > size) {
        throw Error(strf("%s: file grew while being packed", fsPath.c_str()));
      }
      writeData(buf_.get(), static_cast<size_t>(n), fsPath);
      copied += static_cast<uint64_t>(n);
    }
    if (copied != size) throw Error(strf("%s: file shrank while being packed", fsPath.c_str()));
  }

  void writeData(const char* p, size_t n, const std::string& fsPath) {
    while (n > 0) {
      la_ssize_t w = archive_write_data(a_, p, n);
      if (w <= 0) throw Error(strf("writing %s: %s", fsPath.c_str(), archiveMessage(a_).c_str()));
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  void writeHeader(archive_entry* e, const std::string& fsPath) {
    // A warning (an unusual name, say) still wrote the header.
    if (archive_write_header(a_, e) < ARCHIVE_WARN) {
      throw Error(strf("writing header for %s: %s", fsPath.c_str(), archiveMessage(a_).c_str()));
    }
  }

  /// A header from the entry's own information: type and mode bits, the
  /// modification time in whole seconds, numeric owner and group with their
  /// names where they resolve. Size is set only for regular files.
  EntryPtr header(const struct stat& st, const std::string& name) {
    EntryPtr e(archive_entry_new());
    if (!e) throw std::bad_alloc();
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), st.st_mode & S_IFMT);
    archive_entry_set_perm(e.get(), st.st_mode & 07777);
    archive_entry_set_mtime(e.get(), st.st_mtime, 0);
    archive_entry_set_uid(e.get(), st.st_uid);
    archive_entry_set_gid(e.get(), st.st_gid);
    const std::string& uname = userName(st.st_uid);
    if (!uname.empty()) archive_entry_copy_uname(e.get(), uname.c_str());
    const std::string& gname = groupName(st.st_gid);
    if (!gname.empty()) archive_entry_copy_gname(e.get(), gname.c_str());
    return e;
  }

  std::string readLink(int dirFd, const std::string& name, const std::string& fsPath) {
    std::vector<char> b(256);
    for (;;) {
      ssize_t n = ::readlinkat(dirFd, name.c_str(), b.data(), b.size());
      if (n < 0) throw sysError("readlink", fsPath, errno);
      if (static_cast<size_t>(n) < b.size()) return std::string(b.data(), static_cast<size_t>(n));
      b.resize(b.size() * 2);
    }
  }

  const std::string& userName(uid_t uid) {
    auto it = users_.find(uid);
    if (it != users_.end()) return it->second;
    return users_.emplace(uid, userNameOf(uid)).first->second;
  }

  const std::string& groupName(gid_t gid) {
    auto it = groups_.find(gid);
    if (it != groups_.end()) return it->second;
    return groups_.emplace(gid, groupNameOf(gid)).first->second;
  }

  static const char* kindName(mode_t mode) {
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    return "special file";
  }

  struct archive* a_;
  std::optional<WriteTrust> trust_;
  std::unique_ptr<char[]> buf_;
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
};

/// Packs what `walk` visits into a new archive in `tmpDir`; `dir` names the
/// tree in errors, `trust` is the walk's vetting (PackOptions). Every entry
/// point of the packer comes through here.
ArchiveFile packTree(const std::string& dir, const std::string& tmpDir,
                     std::optional<WriteTrust> trust, const std::function<void(Packer&)>& walk) {
  Utf8Ctype utf8;
  std::unique_ptr<Output> out;
  try {
    // Made first: an unwritable temporary directory fails before any reading.
    out = std::make_unique<Output>(ArchiveFile::create(tmpDir));
  } catch (const Error& e) {
    throw wrapError(strf("archiving %s: ", dir.c_str()), e);
  }
  // A failure of the temporary file (a full disk) is reported as itself,
  // whichever step of the archive ran into it.
  auto fileFailed = [&]() {
    if (out->fileFailure) throw wrapError(strf("archiving %s: ", dir.c_str()), *out->fileFailure);
  };

  std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
  if (!a) throw std::bad_alloc();
  // ustar headers, with pax extended records only for what ustar cannot hold.
  // The tar stream is compressed by Output, not by the library.
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      // The stream goes straight to the compressor, not through a 10 KiB
      // blocking copy that only tape drives need.
      archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK ||
      archive_write_open2(a.get(), out.get(), nullptr, writeOutput, nullptr, nullptr) !=
          ARCHIVE_OK) {
    throw Error(strf("creating archive: %s", archiveMessage(a.get()).c_str()));
  }

  try {
    Packer packer(a.get(), trust);
    walk(packer);
  } catch (const Error& e) {
    fileFailed();
    throw wrapError(strf("archiving %s: ", dir.c_str()), e);
  }

  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    fileFailed();
    throw wrapError("closing tar writer: ", Error(archiveMessage(a.get())));
  }
  try {
    out->gzip.finish();
  } catch (const Error& e) {
    fileFailed();
    throw wrapError("closing gzip writer: ", e);
  }
  return std::move(out->file);
}

}  // namespace

ArchiveFile TarGzDir(const std::string& dir) { return TarGzDir(dir, PackOptions{}); }

ArchiveFile TarGzDir(const std::string& dir, const std::string& tmpDir) {
  return TarGzDir(dir, PackOptions{.tmpDir = tmpDir});
}

ArchiveFile TarGzDir(const std::string& dir, const PackOptions& options) {
  const std::string tmpDir = options.tmpDir.empty() ? std::string("/tmp") : options.tmpDir;
  std::optional<WriteTrust> trust;
  if (options.onlyOwner) trust.emplace(*options.onlyOwner, options.privateGroup);
  return packTree(dir, tmpDir, trust, [&](Packer& packer) {
    // The root is followed when it is a link: the user named the directory.
    // An opened one is reopened through "." so that the walk's reading
    // position and closing are its own, and nothing is looked up by name.
    int fd = options.dirFd >= 0
                 ? ::openat(options.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw sysError("open", dir, errno);
    if (options.onlyOwner) packer.vetOpened(fd, dir);
    packer.walkDir(fd, dir, "");
  });
}

}  // namespace quorvel::archive
