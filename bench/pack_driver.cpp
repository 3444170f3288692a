// Times one TarGzDir call over a directory, for bench/pack: prints the archive
// size, the wall time of the call and the process's peak resident memory.
// With an output path the archive is copied there afterwards (not timed).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "archive/targz.h"
#include "base/env.h"
#include "base/errors.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pack_driver <dir> [archive-out]\n");
    return 2;
  }
  try {
    auto t0 = std::chrono::steady_clock::now();
    quorvel::archive::ArchiveFile archive =
        quorvel::archive::TarGzDir(argv[1], quorvel::tempDirectory(quorvel::processEnv()));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (argc == 3) {
      int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      loff_t in = 0;
      uint64_t left = archive.size();
      while (out >= 0 && left > 0) {
        ssize_t n = ::copy_file_range(archive.fd(), &in, out, nullptr, left, 0);
        if (n <= 0) break;
        left -= static_cast<uint64_t>(n);
      }
      if (out < 0 || left > 0 || ::close(out) != 0) {
        std::fprintf(stderr, "Error: cannot write %s\n", argv[2]);
        return 1;
      }
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("archive_bytes=%llu seconds=%.3f peak_rss_kib=%ld\n",
                static_cast<unsigned long long>(archive.size()), secs, ru.ru_maxrss);
  } catch (const quorvel::Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
