// quorvel_stand_in: a local stand-in for the platform, to try the client
// without a real one. Listens on a free port of 127.0.0.1, prints its address
// on the first line of standard output, and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <iostream>

#include "fake_platform.h"
#include "stand_in.h"

int main() {
  // Taken by sigwait below, in every thread the server starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  quorvel::standin::StandIn model;
  quorvel::e2e::FakePlatform server;
  server.fallback([&](const quorvel::e2e::RecordedRequest& r) { return model.handle(r); });
  std::cout << server.url() << std::endl;

  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
