// The port-forward tunnel through the fake kubectl: progress lines, the
// request path through it, failures, and the interrupt watcher.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Returns the pid the fake kubectl wrote to `file`, or 0 when any exception comes out of reading
// or parsing it, as std::stol throws on text that does not begin with a number.
pid_t pidFrom(const std::string& file) {
  try {
    return static_cast<pid_t>(std::stol(readFile(file)));
  } catch (...) {
    return 0;
  }
}

// With FAKE_KUBECTL_MODE=listen the fake kubectl relays the local port to the FakePlatform's port,
// so whoami's /v1/auth/me request reaches the scripted route only by going through the tunnel.
TEST(Tunnel, ForwardsRequestsAndStopsTheChild) {
  FakePlatform fake;
  fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  Sandbox sb;
  // The log records the arguments kubectl was started with; the pidfile lets the test check
  // afterwards that the child was stopped.
  std::string log = sb.tmpdir() + "/kubectl.log", pidfile = sb.tmpdir() + "/kubectl.pid";
  auto r = sb.run({"whoami", "--api", "port-forward"},
                  {{"VYR_TOKEN", "t"},
                   {"FAKE_KUBECTL_MODE", "listen"},
                   {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())},
                   {"FAKE_KUBECTL_LOG", log},
                   {"FAKE_KUBECTL_PIDFILE", pidfile}});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "a@b.c  role=member  (credential: $VYR_TOKEN)\n");
  EXPECT_THAT(r.err, StartsWith("port-forwarding workload-api in vyr-system (requested "
                                "explicitly)...\n"));
  // The local port is picked at run time, hence [0-9]+; MatchesRegex must match the whole string,
  // so (.|\n)* absorbs the other stderr lines.
  EXPECT_THAT(r.err, MatchesRegex("(.|\n)*forwarding localhost:[0-9]+ -> workload-api in "
                                  "vyr-system, port 8080\n(.|\n)*"));
  // The log must hold exactly one invocation: the service, its namespace, and some local port
  // mapped to 8080.
  EXPECT_THAT(readFile(log),
              MatchesRegex("port-forward svc/workload-api -n vyr-system [0-9]+:8080\n"));
  EXPECT_TRUE(r.leftovers.empty());
  EXPECT_FALSE(processAlive(pidFrom(pidfile)));
}

// Here the tunnel is chosen through $VYR_API rather than --api, and mode "exit" makes kubectl quit
// at once.
TEST(Tunnel, ChildThatExitsFailsAtOnce) {
  Sandbox sb;
  auto start = std::chrono::steady_clock::now();
  auto r = sb.run({"whoami"}, {{"VYR_API", "port-forward"}, {"FAKE_KUBECTL_MODE", "exit"}});
  EXPECT_EQ(r.status, 1) << r;
  // Under five seconds shows the client reacts to kubectl exiting instead of waiting until its
  // readiness wait runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(r.err, HasSubstr("Error: port-forward failed (pass --api <url> or set VYR_API to a "
                               "URL instead): port-forward to svc/workload-api never became "
                               "ready: kubectl exited"));
  EXPECT_TRUE(r.leftovers.empty());
}

// Mode "never" keeps kubectl running without ever accepting connections, so the client has to give
// up on its readiness wait and kill the child.
TEST(Tunnel, ChildThatNeverListensTimesOutAndIsKilled) {
  Sandbox sb;
  std::string pidfile = sb.tmpdir() + "/kubectl.pid";
  auto r = sb.run({"whoami", "--api", "port-forward"},
                  {{"FAKE_KUBECTL_MODE", "never"}, {"FAKE_KUBECTL_PIDFILE", pidfile}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, MatchesRegex("(.|\n)*Error: port-forward failed \\(pass --api <url> or set "
                                  "VYR_API to a URL instead\\): port-forward to svc/workload-api "
                                  "never became ready: timed out waiting for 127.0.0.1:[0-9]+ to "
                                  "accept connections\n"));
  EXPECT_TRUE(r.leftovers.empty());
  EXPECT_FALSE(processAlive(pidFrom(pidfile)));
}

TEST(Tunnel, InterruptStopsTheTunnelAndExits130) {
  FakePlatform fake;
  // A log stream that stays open far longer than the test.
  fake.route("GET", "/v1/agents/bot/logs").chunks({{"first line\n", 0}, {"never\n", 60000}});
  Sandbox sb;
  std::string pidfile = sb.tmpdir() + "/kubectl.pid";
  auto p = sb.start({"logs", "bot", "--follow"},
                    {{"VYR_API", "port-forward"},
                     {"VYR_TOKEN", "t"},
                     {"FAKE_KUBECTL_MODE", "listen"},
                     {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())},
                     {"FAKE_KUBECTL_PIDFILE", pidfile}});
  // Waiting for the first chunk ensures the tunnel is up and the log stream is flowing through it
  // before the interrupt.
  ASSERT_TRUE(p->readStdoutUntil("first line\n")) << p->err();
  pid_t child = pidFrom(pidfile);
  ASSERT_TRUE(processAlive(child));
  p->signal(SIGINT);
  auto r = p->wait();
  // 130 is 128 plus SIGINT's number 2, the usual exit status for a command stopped by SIGINT.
  EXPECT_EQ(r.status, 130) << r;
  EXPECT_TRUE(r.leftovers.empty());
  EXPECT_FALSE(processAlive(child));
}

}  // namespace
}  // namespace quorvel::e2e
