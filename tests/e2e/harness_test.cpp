// Checks the harness itself against stand-in programs, so a fault in a product test is never
// the harness's.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Runs /bin/sh instead of the tested binary, so a case can script its output, exit codes and
// signals with -c.
RunOptions shell() {
  RunOptions o;
  o.binary = "/bin/sh";
  return o;
}

// Binding to port 0 on loopback lets the kernel choose an unused port. getsockname reads that port
// back, and the socket is closed so a child process can listen on it.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST(RunQuorvel, EnvironmentIsCleanAndStatePersistsInSandbox) {
  ::setenv("VYR_TOKEN", "from-the-test-process", 1);
  Sandbox box;
  RunOptions o;
  // env prints each variable as NAME=value on its own line, so checks ending in "\n" match whole
  // values.
  o.binary = "/usr/bin/env";
  RunResult r = box.run({}, {{"VYR_API", "http://x"}}, "", o);
  ::unsetenv("VYR_TOKEN");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, HasSubstr("HOME=" + box.home() + "\n"));
  EXPECT_THAT(r.out, HasSubstr("TMPDIR=" + box.tmpdir() + "\n"));
  // The fixtures' bin directory comes first in PATH, so the kubectl found there is used before any
  // system one.
  EXPECT_THAT(r.out, HasSubstr("PATH=" + fixturesDir() + "/bin:/usr/bin:/bin\n"));
  EXPECT_THAT(r.out, HasSubstr("VYR_API=http://x\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("VYR_TOKEN")));

  // Giving a variable std::nullopt removes it from the child's environment entirely, rather than
  // setting it to empty.
  RunResult unset = box.run({}, {{"PATH", std::nullopt}}, "", o);
  EXPECT_THAT(unset.out, Not(HasSubstr("PATH=")));

  // The working directory is the home, and files written there survive to the next run.
  ASSERT_EQ(box.run({"-c", "echo kept > state"}, {}, "", shell()).status, 0);
  EXPECT_EQ(box.run({"-c", "cat \"$HOME/state\"; command -v kubectl"}, {}, "", shell()).out,
            "kept\n" + fixturesDir() + "/bin/kubectl\n");

  // Without a sandbox every run gets a fresh home.
  RunResult a = runQuorvel({"-c", "echo $HOME"}, {}, "", shell());
  RunResult b = runQuorvel({"-c", "echo $HOME"}, {}, "", shell());
  EXPECT_NE(a.out, b.out);
  ASSERT_FALSE(a.out.empty());
  EXPECT_FALSE(std::filesystem::exists(a.out.substr(0, a.out.size() - 1)));
}

TEST(RunQuorvel, StdinStdoutStderrAndStatus) {
  // Larger than any pipe buffer both ways: the harness must feed and read at the same time.
  std::string big(300000, 'x');
  RunResult r = runQuorvel({"-c", "cat; echo oops >&2; exit 3"}, {}, big, shell());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, big);
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_GT(r.pid, 0);

  // The shell kills itself with SIGTERM, and the status is reported as 128 plus the signal number.
  EXPECT_EQ(runQuorvel({"-c", "kill -TERM $$"}, {}, "", shell()).status, 128 + SIGTERM);

  RunOptions devnull = shell();
  devnull.stdinMode = StdinMode::DevNull;
  // With DevNull, stdin is not a terminal and the given input text is not delivered, so wc counts
  // 0 bytes.
  EXPECT_EQ(runQuorvel({"-c", "test -t 0 || wc -c"}, {}, "ignored", devnull).out, "0\n");

  RunOptions pty = shell();
  pty.stdinMode = StdinMode::Pty;
  // In Pty mode, `test -t 0` succeeds, and t.tty records what the terminal showed, separately from
  // r.out.
  RunResult t =
      runQuorvel({"-c", "test -t 0 && echo tty; read x; echo \"got $x\""}, {}, "hello\n", pty);
  EXPECT_EQ(t.out, "tty\ngot hello\n") << t;
  EXPECT_THAT(t.tty, HasSubstr("hello"));  // the terminal echoed what was typed
}

TEST(RunQuorvel, PtyEchoStateIsVisibleWhileAndAfterRunning) {
  RunOptions pty = shell();
  pty.stdinMode = StdinMode::Pty;
  auto p = startQuorvel({"-c", "stty -echo; echo off; read x; stty echo; echo \"got $x\""}, {},
                        "", pty);
  // Waiting for "off" makes sure `stty -echo` has taken effect before echo is checked and the
  // secret is typed.
  ASSERT_TRUE(p->readStdoutUntil("off\n"));
  EXPECT_FALSE(p->ttyEcho());
  p->writeStdin("secret\n");
  RunResult r = p->wait();
  EXPECT_EQ(r.out, "off\ngot secret\n");
  EXPECT_THAT(r.tty, Not(HasSubstr("secret")));
  EXPECT_TRUE(p->ttyEcho());
}

TEST(RunQuorvel, TimeoutKillsTheChildAndFailsTheTest) {
  RunOptions o = shell();
  // EXPECT_NONFATAL_FAILURE catches the failure the harness reports on timeout, so this test
  // passes. The test then checks that output written before the kill is kept and that the status
  // is 128 plus SIGKILL.
  o.timeout = 1000ms;
  RunResult r;
  auto start = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(r = runQuorvel({"-c", "echo started; sleep 30"}, {}, "", o),
                          "timed out after 1000 ms");
  // The 10-second bound shows the 30-second sleep was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(RunQuorvel, StartedProcessTakesSignalsAndReportsLeftovers) {
  auto p = startQuorvel(
      {"-c", "trap 'echo interrupted; exit 130' INT; echo ready; while :; do sleep 0.05; done"}, {},
      "", shell());
  // Waiting for "ready" means the INT trap is in place before the signal arrives, so the shell
  // exits with 130 instead of dying from the signal.
  ASSERT_TRUE(p->readStdoutUntil("ready"));
  p->signal(SIGINT);
  RunResult r = p->wait();
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "ready\ninterrupted\n");
  EXPECT_TRUE(r.leftovers.empty());

  // A grandchild left running is reported, then killed.
  RunResult l = runQuorvel({"-c", "sleep 30 >/dev/null 2>&1 & echo $!"}, {}, "", shell());
  ASSERT_EQ(l.leftovers.size(), 1u) << l;
  EXPECT_EQ(std::to_string(l.leftovers[0]) + "\n", l.out);
  for (int i = 0; i < 100 && processAlive(l.leftovers[0]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(processAlive(l.leftovers[0]));
}

TEST(FakePlatform, SequencesQueriesAndUnknownRoutes) {
  FakePlatform fp;
  // Chained answers are served in order for each route, and the last one repeats once the sequence
  // runs out.
  fp.route("GET", "/v1/agents").json(200, R"({"page":1})").json(500, R"({"page":2})");
  // A route with a query matches only that exact query. page_token=c falls to the plain route and
  // takes that route's next answer, which is why the following plain request gets the repeated
  // 500.
  fp.route("GET", "/v1/agents").query("page_token=b").json(200, R"({"page":"b"})");
  httplib::Client c(fp.url());
  // Keep-alive makes every request use one connection; the equal remote ports at the end check
  // this.
  c.set_keep_alive(true);
  auto body = [&](const std::string& path) {
    auto res = c.Get(path);
    return res ? std::to_string(res->status) + " " + res->body : std::string("no answer");
  };
  EXPECT_EQ(body("/v1/agents"), R"(200 {"page":1})");
  EXPECT_EQ(body("/v1/agents?page_token=b"), R"(200 {"page":"b"})");
  EXPECT_EQ(body("/v1/agents?page_token=c"), R"(500 {"page":2})");
  EXPECT_EQ(body("/v1/agents"), R"(500 {"page":2})");  // the last answer repeats
  EXPECT_EQ(body("/v1/nothing"), R"(404 {"error":"no route"})");
  auto res = c.Get("/v1/agents");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");

  auto log = fp.requests();
  // Six entries: five requests made through body, including the 404, plus the direct Content-Type
  // check.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].rawQuery, "page_token=b");
  EXPECT_EQ(log[1].param("page_token"), "b");
  EXPECT_EQ(log[4].rawPath, "/v1/nothing");
  EXPECT_EQ(log[0].remotePort, log[5].remotePort);  // one kept-alive connection
}

TEST(FakePlatform, RawPathHeadersAndDelay) {
  FakePlatform fp;
  // Routes match the raw path, so %2F is not decoded and ".." is not normalised. The log keeps
  // both the raw and the decoded path and query, and header lookup ignores case.
  fp.route("DELETE", "/v1/agents/a%2Fb").reply(204, "");
  fp.route("GET", "/v1/agents/..").reply(200, "dots").delay(300);
  httplib::Client c(fp.url());
  auto del = c.Delete("/v1/agents/a%2Fb?project=p%20q", {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 204);
  auto start = std::chrono::steady_clock::now();
  auto dots = c.Get("/v1/agents/..");
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->body, "dots");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  auto log = fp.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "DELETE");
  EXPECT_EQ(log[0].rawPath, "/v1/agents/a%2Fb");
  EXPECT_EQ(log[0].path, "/v1/agents/a/b");
  EXPECT_EQ(log[0].rawQuery, "project=p%20q");
  EXPECT_EQ(log[0].param("project"), "p q");
  EXPECT_EQ(log[0].header("authorization"), "Bearer t");
  EXPECT_FALSE(log[0].hasHeader("X-Missing"));
  EXPECT_EQ(log[1].rawPath, "/v1/agents/..");
}

TEST(FakePlatform, BodiesAndMultipartPartsInOrder) {
  FakePlatform fp;
  fp.route("POST", "/v1/agents").json(201, "{}");
  httplib::Client c(fp.url());
  ASSERT_TRUE(c.Post("/v1/agents", R"({"a":1})", "application/json"));
  // The explicit length of 8 keeps the bytes after the embedded \0. The part list shows that parts
  // arrive in the order sent and that an empty part is still listed.
  httplib::MultipartFormDataItems items = {
      {"name", "bot", "", ""},
      {"framework", "adk", "", ""},
      {"runtime", "", "", ""},
      {"code", std::string("\x1f\x8b\0\r\n--x", 8), "source.tar.gz", "application/gzip"},
  };
  ASSERT_TRUE(c.Post("/v1/agents", items));

  auto log = fp.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, R"({"a":1})");
  EXPECT_THAT(log[1].header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  ASSERT_EQ(log[1].parts.size(), 4u);
  std::vector<std::string> names;
  for (const auto& p : log[1].parts) names.push_back(p.name);
  EXPECT_THAT(names, ::testing::ElementsAre("name", "framework", "runtime", "code"));
  ASSERT_NE(log[1].part("code"), nullptr);
  EXPECT_EQ(log[1].part("code")->filename, "source.tar.gz");
  EXPECT_EQ(log[1].part("code")->contentType, "application/gzip");
  EXPECT_EQ(log[1].part("code")->content, std::string("\x1f\x8b\0\r\n--x", 8));
  EXPECT_EQ(log[1].part("runtime")->content, "");
}

TEST(FakePlatform, ChunksArriveAsTheyAreSent) {
  FakePlatform fp;
  // Each chunk waits its delay in milliseconds before it is sent, giving 600 ms from first to
  // last. The check below asks for only 400 ms to leave slack.
  fp.route("GET", "/v1/agents/a/logs").chunks({{"one\n", 0}, {"two\n", 300}, {"three\n", 300}});
  httplib::Client c(fp.url());
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<std::string, Clock::time_point>> pieces;
  // The receiver is called for each piece as it arrives and stamps its time; returning true keeps
  // reading.
  auto res = c.Get("/v1/agents/a/logs", [&](const char* data, size_t len) {
    pieces.emplace_back(std::string(data, len), Clock::now());
    return true;
  });
  ASSERT_TRUE(res);
  std::string all;
  for (const auto& p : pieces) all += p.first;
  EXPECT_EQ(all, "one\ntwo\nthree\n");
  // Streamed, not buffered: the first piece is read well before the last is sent.
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_GE(pieces.back().second - pieces.front().second, 400ms);
}

TEST(FakePlatform, ServesTlsWithASelfSignedCertificate) {
  Sandbox box;
  CertFiles cert = makeSelfSignedCert(box.tmpdir());
  auto fp = FakePlatform::tls(cert.cert, cert.key);
  fp->route("GET", "/healthz").json(200, R"({"version":"1"})");
  ASSERT_EQ(fp->url(), "https://127.0.0.1:" + std::to_string(fp->port()));
  httplib::SSLClient c("127.0.0.1", fp->port());
  c.set_ca_cert_path(cert.cert.c_str());
  c.enable_server_certificate_verification(true);
  auto res = c.Get("/healthz");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, R"({"version":"1"})");

  // Without the certificate as a trusted root the handshake must fail.
  httplib::SSLClient untrusted("127.0.0.1", fp->port());
  untrusted.enable_server_certificate_verification(true);
  // No CA path is set, so verification rejects the self-signed certificate, and Get returns an
  // empty result.
  EXPECT_FALSE(untrusted.Get("/healthz"));
}

// Runs the fixtures' kubectl directly instead of the tested binary.
RunOptions kubectl() {
  RunOptions o;
  o.binary = fixturesDir() + "/bin/kubectl";
  return o;
}

// Environment variables steer the run. FAKE_KUBECTL_SECRET is printed with no trailing newline,
// and without it the run fails with "not found". Mode exit makes port-forward fail. Only runs
// given FAKE_KUBECTL_LOG append their arguments to the log, which is why it holds two lines, not
// three.
TEST(FakeKubectl, SecretAndFailureModes) {
  Sandbox box;
  std::string log = box.tmpdir() + "/kubectl.log";
  const std::vector<std::string> read = {
      "-n", "vyr-agents", "get", "secret", "vyr-automation-token", "-o", "jsonpath={.data.token}"};
  RunResult ok =
      box.run(read, {{"FAKE_KUBECTL_SECRET", "dG9r"}, {"FAKE_KUBECTL_LOG", log}}, "", kubectl());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "dG9r");
  RunResult missing = box.run(read, {{"FAKE_KUBECTL_LOG", log}}, "", kubectl());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("not found"));
  RunResult down = box.run({"port-forward", "svc/workload-api", "-n", "vyr-system", "1:8080"},
                           {{"FAKE_KUBECTL_MODE", "exit"}}, "", kubectl());
  EXPECT_EQ(down.status, 1);
  EXPECT_THAT(down.err, HasSubstr("error"));
  EXPECT_EQ(readFile(log),
            "-n vyr-agents get secret vyr-automation-token -o jsonpath={.data.token}\n"
            "-n vyr-agents get secret vyr-automation-token -o jsonpath={.data.token}\n");
}

TEST(FakeKubectl, ListenModeForwardsToTheTargetAndDiesWithItsPid) {
  FakePlatform fp;
  fp.route("GET", "/healthz").json(200, R"({"ok":true})");
  Sandbox box;
  // Listen mode forwards the chosen local port to the FakePlatform and writes its pid to the
  // pidfile. The test waits for the "Forwarding from" line on stderr before connecting.
  int port = freePort();
  std::string pidfile = box.tmpdir() + "/kubectl.pid";
  auto p = box.start(
      {"port-forward", "svc/workload-api", "-n", "vyr-system", std::to_string(port) + ":8080"},
      {{"FAKE_KUBECTL_MODE", "listen"},
       {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fp.port())},
       {"FAKE_KUBECTL_PIDFILE", pidfile}},
      "", kubectl());
  ASSERT_TRUE(
      p->readStderrUntil("Forwarding from 127.0.0.1:" + std::to_string(port) + " -> 8080\n"))
      << p->err();
  httplib::Client c("127.0.0.1", port);
  auto res = c.Get("/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(readFile(pidfile), std::to_string(p->pid()) + "\n");
  p->signal(SIGKILL);
  RunResult r = p->wait();
  EXPECT_EQ(r.status, 128 + SIGKILL);
  // After SIGKILL no process is left behind, so the forwarder held nothing running past its own
  // pid.
  EXPECT_TRUE(r.leftovers.empty());
}

// Never mode keeps the process alive without listening. A client with a one-second connection
// timeout then fails to connect instead of hanging.
TEST(FakeKubectl, NeverModeKeepsRunningWithoutListening) {
  Sandbox box;
  int port = freePort();
  auto p = box.start(
      {"port-forward", "svc/serverless-api", "-n", "vyr-system", std::to_string(port) + ":8080"},
      {{"FAKE_KUBECTL_MODE", "never"}}, "", kubectl());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(processAlive(p->pid()));
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1s);
  EXPECT_FALSE(c.Get("/"));
  p->signal(SIGKILL);
  EXPECT_EQ(p->wait().status, 128 + SIGKILL);
}

}  // namespace
}  // namespace quorvel::e2e
