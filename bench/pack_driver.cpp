// Times one TarGzDir call over a directory, for bench/pack: prints the archive
// size, the wall time of the call and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "archive/targz.h"
#include "base/errors.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pack_driver <dir> [archive-out]\n");
    return 2;
  }
  try {
    auto t0 = std::chrono::steady_clock::now();
    std::string archive = quorvel::archive::TarGzDir(argv[1]);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (argc == 3) std::ofstream(argv[2], std::ios::binary) << archive;
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("archive_bytes=%zu seconds=%.3f peak_rss_kib=%ld\n", archive.size(), secs,
                ru.ru_maxrss);
  } catch (const quorvel::Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
