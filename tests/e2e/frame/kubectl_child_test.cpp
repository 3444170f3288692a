// The kubectl children (the tunnel and the automation-token read): which file runs, what it
// inherits, and that none outlives quorvel however it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kAutoToken = "automation token from secret/vyr-automation-token";

/// Whether the process is gone within a moment (a death signal takes a little to land).
bool ends(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (processAlive(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(KubectlChild, NoWayOfEndingLeavesItRunning) {
  FakePlatform fake;
  fake.route("GET", "/v1/agents/bot/logs")
      .chunks({{"one\n", 0},
               {"two\n", 0},
               {"three\n", 300},
               {"four\n", 1000},
               {"five\n", 2000},
               {"never\n", 60000}});
  const Env tunnel = {{"VYR_TOKEN", "t"},
                      {"FAKE_KUBECTL_MODE", "listen"},
                      {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())}};

  {  // SIGTERM while the tunnel is still being waited for: the watcher is already there.
    Sandbox sb;
    std::string pidfile = sb.tmpdir() + "/kubectl.pid";
    auto p = sb.start({"whoami", "--api", "port-forward"},
                      {{"FAKE_KUBECTL_MODE", "never"}, {"FAKE_KUBECTL_PIDFILE", pidfile}});
    pid_t child = pidFrom(pidfile, std::chrono::seconds(10));
    ASSERT_TRUE(processAlive(child));
    p->signal(SIGTERM);
    auto r = p->wait();
    EXPECT_EQ(r.status, 130) << r;
    EXPECT_TRUE(ends(child));
    EXPECT_TRUE(r.leftovers.empty());
  }
  {  // SIGKILL (or a crash) with the tunnel open.
    Sandbox sb;
    std::string pidfile = sb.tmpdir() + "/kubectl.pid";
    Env env = tunnel;
    env["FAKE_KUBECTL_PIDFILE"] = pidfile;
    auto p = sb.start({"logs", "bot", "-f", "--api", "port-forward"}, env);
    ASSERT_TRUE(p->readStdoutUntil("two\n")) << p->err();
    pid_t child = pidFrom(pidfile);
    ASSERT_TRUE(processAlive(child));
    p->signal(SIGKILL);
    auto r = p->wait();
    EXPECT_EQ(r.status, 128 + SIGKILL) << r;
    EXPECT_TRUE(ends(child));
    EXPECT_TRUE(r.leftovers.empty());
  }
  {  // A reader that goes away: the broken pipe still ends quorvel quietly, and kubectl too.
    Sandbox sb;
    std::string pidfile = sb.tmpdir() + "/kubectl.pid";
    Env env = tunnel;
    env["FAKE_KUBECTL_PIDFILE"] = pidfile;
    RunOptions o;
    o.binary = "/bin/sh";
    auto r =
        sb.run({"-c", std::string(QUORVEL_BIN) + " logs bot -f --api port-forward | head -n 2"},
               env, "", o);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "one\ntwo\n");
    EXPECT_THAT(r.err, Not(HasSubstr("Error")));
    EXPECT_TRUE(ends(pidFrom(pidfile)));
    EXPECT_TRUE(r.leftovers.empty());
  }
}

// An empty or relative PATH entry names whatever directory quorvel happens to run in.
TEST(KubectlChild, RelativePathEntriesAreNotSearched) {
  const std::string fixtures = fixturesDir() + "/bin";
  for (const std::string& path : {".:" + fixtures + ":/usr/bin:/bin",
                                  ":" + fixtures + ":/usr/bin:/bin", "planted:" + fixtures}) {
    FakePlatform fake;
    fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
    Sandbox sb;
    const std::string marker = sb.tmpdir() + "/planted-ran";
    const std::string planted = "#!/bin/sh\necho \"$*\" >>" + marker + "\n";
    writeFile(sb.home() + "/kubectl", planted, 0755);
    writeFile(sb.home() + "/planted/kubectl", planted, 0755);

    // The automation-token read, on every command without a credential.
    auto r = sb.run(
        {"whoami"},
        {{"PATH", path}, {"VYR_API", fake.url()}, {"FAKE_KUBECTL_SECRET", "IGF1dG8tdG9rZW4K"}});
    EXPECT_EQ(r.status, 0) << path << r;
    EXPECT_THAT(r.out, HasSubstr("(credential: " + kAutoToken + ")")) << path;
    // The tunnel.
    r = sb.run({"whoami", "--api", "port-forward"},
               {{"PATH", path},
                {"VYR_TOKEN", "t"},
                {"FAKE_KUBECTL_MODE", "listen"},
                {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())}});
    EXPECT_EQ(r.status, 0) << path << r;
    EXPECT_FALSE(std::filesystem::exists(marker)) << path << ": " << readFile(marker);
  }
}

/// The descriptor numbers an `ls -l /proc/PID/fd` listing shows, without the one bash reads
/// the fake's script through.
std::set<int> descriptors(const std::string& listing) {
  std::set<int> fds;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    if (line.substr(arrow + 4).ends_with("/bin/kubectl")) continue;
    size_t start = line.rfind(' ', arrow - 1);
    fds.insert(std::stoi(line.substr(start + 1, arrow - start - 1)));
  }
  return fds;
}

TEST(KubectlChild, InheritsOnlyTheStandardStreamsAndNoCredentials) {
  FakePlatform fake;
  fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  // A refused sign-in leaves a kept-alive connection open when the token read starts.
  fake.route("POST", "/v1/auth/login").json(401, "{}");
  Sandbox sb;
  const std::string fds = sb.tmpdir() + "/fds", environ = sb.tmpdir() + "/environ";
  const Env common = {{"VYR_USER", "u@x.io"},
                      {"VYR_PASSWORD", "hunter2"},
                      {"FAKE_KUBECTL_FDS", fds},
                      {"FAKE_KUBECTL_ENV", environ}};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
  };
  const std::vector<Case> cases = {
      {"token read", {"whoami"}, {{"VYR_API", fake.url()}, {"FAKE_KUBECTL_SECRET", "dG9r"}}},
      {"tunnel",
       {"whoami", "--api", "port-forward"},
       {{"VYR_TOKEN", "t"},
        {"FAKE_KUBECTL_MODE", "listen"},
        {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(fds);
    std::filesystem::remove(environ);
    Env env = common;
    env.insert(c.env.begin(), c.env.end());
    auto r = sb.run(c.args, env);
    EXPECT_EQ(r.status, 0) << c.name << r;
    EXPECT_EQ(descriptors(readFile(fds)), (std::set<int>{0, 1, 2})) << c.name << readFile(fds);
    std::string vars = "\n" + readFile(environ);
    for (const char* secret : {"\nVYR_TOKEN=", "\nVYR_PASSWORD=", "\nVYR_USER="}) {
      EXPECT_THAT(vars, Not(HasSubstr(secret))) << c.name;
    }
    EXPECT_THAT(vars, HasSubstr("\nHOME=" + sb.home() + "\n")) << c.name;
    EXPECT_THAT(vars, HasSubstr("\nFAKE_KUBECTL_ENV=" + environ + "\n")) << c.name;
  }
}

// A slow token read tells someone at a terminal, once, what it waits for and how to skip it;
// a quick one, or one whose standard error is a pipe, adds nothing.
TEST(KubectlChild, SlowTokenReadIsExplainedOnATerminalOnly) {
  FakePlatform fake;
  fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  const std::string notice =
      "waiting for kubectl to read the automation token from the cluster (up to 15s); set "
      "VYR_TOKEN or run 'quorvel login' to skip this wait";
  const std::string whoami = "a@b.c  role=member  (credential: " + kAutoToken + ")";
  const RunOptions onPty{.stdinMode = StdinMode::Pty, .stdoutOnPty = true, .stderrOnPty = true};
  const Env slow = {
      {"VYR_API", fake.url()}, {"FAKE_KUBECTL_SECRET", "dG9r"}, {"FAKE_KUBECTL_SECRET_DELAY", "2.5"}};

  auto r = runQuorvel({"whoami"}, slow, "", onPty);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty, notice + "\r\n" + whoami + "\r\n");

  Env quick = slow;
  quick.erase("FAKE_KUBECTL_SECRET_DELAY");
  r = runQuorvel({"whoami"}, quick, "", onPty);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty, whoami + "\r\n");

  r = runQuorvel({"whoami"}, slow);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, whoami + "\n");
  EXPECT_EQ(r.err, "");
}

// A parent that ignores SIGCHLD hands that on; children could then not be waited for.
TEST(KubectlChild, InheritedIgnoredSigchldDoesNotBreakWaiting) {
  FakePlatform fake;
  fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  Sandbox sb;
  RunOptions o;
  o.binary = "/usr/bin/python3";
  // Python ignores SIGPIPE and SIGXFSZ for itself; only SIGCHLD is meant to reach quorvel so.
  auto ignoringSigchld = [](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"-c",
                 "import os, signal, sys\n"
                 "for s in (signal.SIGPIPE, signal.SIGXFSZ): signal.signal(s, signal.SIG_DFL)\n"
                 "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                 "os.execv(sys.argv[1], sys.argv[1:])\n",
                 QUORVEL_BIN});
    return args;
  };

  auto r = sb.run(ignoringSigchld({"whoami"}),
                  {{"VYR_API", fake.url()}, {"FAKE_KUBECTL_SECRET", "IGF1dG8tdG9rZW4K"}}, "", o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "a@b.c  role=member  (credential: " + kAutoToken + ")\n");

  auto start = std::chrono::steady_clock::now();
  r = sb.run(ignoringSigchld({"whoami", "--api", "port-forward"}),
             {{"VYR_TOKEN", "t"}, {"FAKE_KUBECTL_MODE", "exit"}}, "", o);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(r.err, HasSubstr("never became ready: kubectl exited with status 1\n"));
}

}  // namespace
}  // namespace quorvel::e2e
