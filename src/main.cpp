// Process entry: applies the version stamp, runs the command tree, and maps an
// error to "Error: <message>" on standard error with exit status 1.
#include <malloc.h>
#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cli/command.h"
#include "cmd/frame/root.h"
#include "output/terminal_text.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION ""
#endif

int main(int argc, char** argv) {
  // An ignored SIGCHLD inherited from our parent would make the kernel reap
  // our children itself, and waiting for kubectl would fail.
  signal(SIGCHLD, SIG_DFL);
  // One run lives well under a second: memory freed mid-run is kept for the
  // next allocation instead of being handed back to the system and faulted
  // in again (a long listing frees and takes page-sized buffers hundreds of
  // times).
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Standard output is one buffered sink, flushed at the points that need it.
  std::ios::sync_with_stdio(false);
  // Server text is shown escaped where a stream is a terminal.
  quorvel::output::detectTerminals();

  const std::string stamp = QUORVEL_VERSION;
  auto& root = quorvel::cmd::rootCommand();
  if (!stamp.empty()) {
    quorvel::cmd::Version = stamp;
    root.version = stamp;
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string failure;
  bool failed = false;
  try {
    quorvel::cli::execute(root, args, std::cout, std::cerr);
  } catch (const quorvel::Error& e) {
    failed = true;
    failure = e.message();
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  }
  std::cout.flush();
  if (!failed && std::cout.fail()) {
    failed = true;
    failure = "writing to standard output failed";
  }
  if (failed) {
    std::cerr << "Error: " << failure << "\n";
    return 1;
  }
  return 0;
}
