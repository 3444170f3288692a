// Preloaded into quorvel to stand in for a terminal that will not turn echo
// off. STUCK_ECHO=fail: a change that clears ECHO fails with EIO; otherwise it
// reports success and changes nothing. Other changes pass through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>

int tcsetattr(int fd, int action, const struct termios* t) {
  if (t != NULL && (t->c_lflag & ECHO) == 0) {
    const char* mode = getenv("STUCK_ECHO");
    if (mode != NULL && strcmp(mode, "fail") == 0) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  int (*real)(int, int, const struct termios*) =
      (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
  return real(fd, action, t);
}
