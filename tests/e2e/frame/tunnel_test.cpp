// The port-forward tunnel through the fake kubectl: progress lines, the
// request path through it, failures, and the interrupt watcher.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

/// Another local program on the tunnel's port: it records every byte sent to it and answers any
/// request as the platform would, so a client that trusts it goes on talking.
class Squatter {
 public:
  // Binds only the loopback address on the given port, and starts the serving thread only if both
  // bind and listen succeed, so ok() is false when the port was already taken. SO_REUSEADDR lets
  // it take a port whose earlier connection still sits in TIME_WAIT.
  explicit Squatter(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ok_ = rc == 0 && ::listen(fd_, 16) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  // Sets stop_ before joining. serve polls with a 50 ms timeout, so the thread sees the flag soon
  // after any connection it is handling ends. The socket is closed only after the join, so serve
  // never polls a closed descriptor.
  ~Squatter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Returns a copy under the lock, because serve appends from its own thread.
  std::string received() const {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }

 private:
  // Handles one connection at a time. It reads until the blank line that ends the HTTP headers, a
  // 2-second silence, or EOF, so only what came in those reads is recorded. A body sent after the
  // headers may be missing.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll keeps the loop checking stop_; a timeout or error just loops again.
      if (::poll(&p, 1, 50) != 1) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string got;
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      while (got.find("\r\n\r\n") == std::string::npos && ::poll(&q, 1, 2000) == 1) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      // Answers only when bytes arrived, so a connection that sends nothing is closed without a
      // reply and adds nothing to received_.
      if (!got.empty()) {
        // The body has the shape of a whoami answer, so a client that took this listener for the
        // platform would print it and carry on.
        const std::string body = R"({"email":"squatter@example.com","role":"owner"})";
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::write(c, answer.data(), answer.size());
      }
      ::close(c);
      std::lock_guard<std::mutex> l(mu_);
      received_ += got;
    }
  }
  // stop_ is atomic because the destructor writes it while serve reads it. mu_ is mutable so the
  // const received() can lock it.
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

/// The local port quorvel handed to kubectl, read from the fake's argument log.
int tunnelPort(const std::string& log) {
  // Captures the local port from a log line such as "port-forward svc/workload-api -n vyr-system
  // 43121:8080\n", giving 43121. The trailing newline must be present, so a half-written line does
  // not match.
  static const std::regex line("port-forward svc/[^ ]+ -n [^ ]+ ([0-9]+):[0-9]+\n");
  // Rereads the log every 5 ms for up to 10 seconds. A failed read, such as when the log does not
  // exist yet, is ignored and retried. Returns 0 on timeout, which callers assert against.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch m;
    std::string text;
    try {
      text = readFile(log);
    } catch (...) {
    }
    if (std::regex_search(text, m, line)) return std::stoi(m[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// --api port-forward makes whoami reach the platform through kubectl. The log shows the local port
// mapped to the service's 8080, and the child recorded in the pidfile must be dead once the run
// returns.
TEST(Tunnel, ForwardsRequestsAndStopsTheChild) {
  FakePlatform fake;
  fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  Sandbox sb;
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
  EXPECT_THAT(r.err, MatchesRegex("(.|\n)*forwarding localhost:[0-9]+ -> workload-api in "
                                  "vyr-system, port 8080\n(.|\n)*"));
  EXPECT_THAT(readFile(log),
              MatchesRegex("port-forward svc/workload-api -n vyr-system [0-9]+:8080\n"));
  EXPECT_TRUE(r.leftovers.empty());
  EXPECT_FALSE(processAlive(pidFrom(pidfile)));
}

// Here VYR_API selects the tunnel instead of --api. The 5-second bound shows that the child's exit
// is noticed directly, without waiting out the readiness timeout.
TEST(Tunnel, ChildThatExitsFailsAtOnce) {
  Sandbox sb;
  auto start = std::chrono::steady_clock::now();
  auto r = sb.run({"whoami"}, {{"VYR_API", "port-forward"}, {"FAKE_KUBECTL_MODE", "exit"}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(r.err, HasSubstr("Error: port-forward failed (pass --api <url> or set VYR_API to a "
                               "URL instead): port-forward to svc/workload-api never became "
                               "ready: kubectl exited"));
  EXPECT_TRUE(r.leftovers.empty());
}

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

// SIGINT goes out only after the first line has arrived, so the tunnel and the stream are both up.
// 130 is 128 plus SIGINT's number 2, and the kubectl child must be gone afterwards.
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
  ASSERT_TRUE(p->readStdoutUntil("first line\n")) << p->err();
  pid_t child = pidFrom(pidfile);
  ASSERT_TRUE(processAlive(child));
  p->signal(SIGINT);
  auto r = p->wait();
  EXPECT_EQ(r.status, 130) << r;
  EXPECT_TRUE(r.leftovers.empty());
  EXPECT_FALSE(processAlive(child));
}

// kubectl's arguments show the chosen port to every local user, and it listens a little after
// it starts: whoever binds the port first must not count as the tunnel, nor get the token.
TEST(Tunnel, ListenerThatIsNotKubectlsGetsNothing) {
  FakePlatform fake;
  fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  Sandbox sb;
  std::string log = sb.tmpdir() + "/kubectl.log";
  // FAKE_KUBECTL_LISTEN_DELAY holds kubectl back from listening, leaving time for the test to read
  // the port from the log and bind it first.
  auto p = sb.start({"whoami", "--api", "port-forward"},
                    {{"VYR_TOKEN", "secret-token"},
                     {"FAKE_KUBECTL_MODE", "listen"},
                     {"FAKE_KUBECTL_LISTEN_DELAY", "1"},
                     {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())},
                     {"FAKE_KUBECTL_LOG", log}});
  int port = tunnelPort(log);
  ASSERT_GT(port, 0);
  // With the port taken, kubectl's own listen fails. The Squatter must record no bytes and the
  // platform must see no request, so the token reached neither.
  Squatter squatter(port);
  ASSERT_TRUE(squatter.ok());
  auto r = p->wait();
  // kubectl then cannot listen and exits: the tunnel fails at once.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err,
              HasSubstr("Error: port-forward failed (pass --api <url> or set VYR_API to a URL "
                        "instead): port-forward to svc/workload-api never became ready: kubectl "
                        "exited with status 1\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(squatter.received(), "");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(r.leftovers.empty());
}

// Each proxy variable in turn points at a second FakePlatform. The request must still go straight
// to the real one carrying the bearer token, and the proxy must see nothing. Every round builds a
// new platform, proxy and sandbox, so requests from one round cannot count in the next.
TEST(Tunnel, NeverGoesThroughAProxy) {
  for (const std::string var : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    FakePlatform fake, proxy;
    fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
    Sandbox sb;
    auto r = sb.run({"whoami", "--api", "port-forward"},
                    {{"VYR_TOKEN", "t"},
                     {var, proxy.url()},
                     {"FAKE_KUBECTL_MODE", "listen"},
                     {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())}});
    EXPECT_EQ(r.status, 0) << var << r;
    EXPECT_EQ(r.out, "a@b.c  role=member  (credential: $VYR_TOKEN)\n") << var;
    EXPECT_TRUE(proxy.requests().empty()) << var;
    ASSERT_EQ(fake.requests().size(), 1u) << var;
    EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer t") << var;
  }
}

}  // namespace
}  // namespace quorvel::e2e
