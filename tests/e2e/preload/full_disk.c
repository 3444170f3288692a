// Preloaded into quorvel to stand in for a full disk under the temporary
// directory: writes to unnamed files (a temporary file, which has no link)
// fail with ENOSPC once FULL_DISK_AFTER bytes (default 0) have gone to them;
// the write that crosses the limit is cut short there, as a disk's would be.
// Every other write passes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long long written;

ssize_t write(int fd, const void* buf, size_t n) {
  ssize_t (*real)(int, const void*, size_t) =
      (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0) return real(fd, buf, n);
  const char* after = getenv("FULL_DISK_AFTER");
  long long room = (after != NULL ? atoll(after) : 0) - written;
  if (room <= 0) {
    errno = ENOSPC;
    return -1;
  }
  if ((long long)n > room) n = (size_t)room;
  ssize_t w = real(fd, buf, n);
  if (w > 0) written += w;
  return w;
}
