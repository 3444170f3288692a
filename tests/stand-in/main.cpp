// quorvel_stand_in: a local stand-in for the platform, to try the client
// without a real one. Listens on a free port of 127.0.0.1, prints its address
// on the first line of standard output, and serves until SIGINT or SIGTERM.
// Every local user can reach that port, so it serves only the bearer token
// named by $QUORVEL_STAND_IN_TOKEN (the environment, unlike the arguments, is
// not shown to other users).
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "fake_platform.h"
#include "stand_in.h"

int main() {
  const char* given = std::getenv("QUORVEL_STAND_IN_TOKEN");
  std::string token = given != nullptr ? given : "";
  if (token.empty()) {
    std::cerr << "quorvel_stand_in: set $QUORVEL_STAND_IN_TOKEN to the bearer token its clients "
                 "must send (scripts/demo makes a random one)\n";
    return 2;
  }
  ::unsetenv("QUORVEL_STAND_IN_TOKEN");

  // Taken by sigwait below, in every thread the server starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  quorvel::standin::StandIn model(std::move(token));
  quorvel::e2e::FakePlatform server;
  server.fallback([&](const quorvel::e2e::RecordedRequest& r) { return model.handle(r); });
  std::cout << server.url() << std::endl;

  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
