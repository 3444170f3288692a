// The account commands and version, run against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string tokenFile(const Sandbox& sb) { return sb.home() + "/.config/orvane-ai/token"; }

// The token file holds the token the sign-in gave, readable by its owner only.
void expectCachedToken(const Sandbox& sb, const std::string& token) {
  EXPECT_EQ(readFile(tokenFile(sb)), token + "\n");
  struct stat st;
  ASSERT_EQ(::stat(tokenFile(sb).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Login, PasswordFromStdinPipe) {
  const CaseRoute signIn = route("POST", "/v1/auth/login").json(200, R"({"token":"tok-1"})");
  auto signedIn = [&](std::string stdinText, std::string body) {
    return CommandCase{.args = {"login", "--email", " a@b.c ", "--password", "-"},
                       .env = {{"VYR_TOKEN", unset}},
                       .routes = {signIn},
                       .stdinText = std::move(stdinText),
                       .out = "signed in as a@b.c; token cached\n",
                       .requests = {req("POST", "/v1/auth/login", std::move(body))
                                        .header("Content-Type", "application/json")
                                        .noHeader("Authorization")},
                       .also = [](const CaseRun& run) { expectCachedToken(run.sandbox, "tok-1"); }};
  };
  auto refused = [&](std::string stdinText, TextCheck err) {
    return CommandCase{.args = {"login", "--email", " a@b.c ", "--password", "-"},
                       .env = {{"VYR_TOKEN", unset}},
                       .routes = {signIn},
                       .stdinText = std::move(stdinText),
                       .err = std::move(err),
                       .status = 1,
                       .requests = noRequests};
  };
  expectCases({
      signedIn("s3cret\n", R"({"email":"a@b.c","password":"s3cret"})"),
      signedIn("s3cret\r\n\n", R"({"email":"a@b.c","password":"s3cret"})"),
      signedIn("ends in spaces  \n", R"({"email":"a@b.c","password":"ends in spaces  "})"),
      refused("",
              "Error: --password - read nothing from stdin (pipe it in, e.g. printf %s "
              "\"$PW\" | quorvel login --email you@example.com --password -)\n"),
      refused("\n\r\n", StartsWith("Error: ")),
  });
}

TEST(Login, NeedsEmailAndPasswordWithoutTerminal) {
  const std::string need =
      "Error: need an email and password: pass --email, or set $VYR_USER/$VYR_PASSWORD. Run "
      "`quorvel login` on a terminal to be prompted for both\n";
  expectCases({
      {.args = {"login"},
       .env = {{"VYR_TOKEN", unset}},
       .err = need,
       .status = 1,
       .requests = noRequests},
      {.args = {"login", "--email", "a@b.c"},
       .env = {{"VYR_API", unset}, {"VYR_TOKEN", unset}},
       .stdinMode = StdinMode::DevNull,
       .err = need,
       .status = 1},
  });

  // On a terminal, Enter at the Email prompt gives an empty e-mail.
  auto r = runQuorvel({"login"}, {{"VYR_PASSWORD", "pw"}}, "\n",
                      RunOptions{.stdinMode = StdinMode::Pty});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.substr(r.err.find("Error:")), need);
}

TEST(Login, EnvironmentCredentialsSkipThePrompt) {
  FakePlatform fake;
  fake.route("POST", "/v1/auth/login").json(200, R"({"token":"tok-env"})");
  Sandbox sb;
  auto r = sb.run({"login"},
                  {{"VYR_API", fake.url()}, {"VYR_USER", "u@x.io"}, {"VYR_PASSWORD", " pw "}}, "",
                  RunOptions{.stdinMode = StdinMode::Pty});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.err, Not(HasSubstr("Password")));
  // The client signs in once while resolving its credential, then login signs in itself.
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, R"({"email":"u@x.io","password":" pw "})");
}

TEST(Login, AccountOwingAPasswordChangeAndARefusal) {
  expectCases({
      {.name = "an account owing a password change still caches the token",
       .args = {"login", "--email", "a@b.c", "--password", "pw"},
       .env = {{"VYR_TOKEN", unset}},
       .routes = {route("POST", "/v1/auth/login")
                      .json(200, R"({"token":"tok-tmp","must_change_password":true})")},
       .out = "signed in as a@b.c, but this account must CHANGE ITS PASSWORD before it can manage "
              "anything.\nrun `quorvel change-password` to set one - it uses the token just "
              "cached, and caches the replacement.\n",
       .also =
           [](const CaseRun& run) { EXPECT_EQ(readFile(tokenFile(run.sandbox)), "tok-tmp\n"); }},
      {.name = "a refused sign-in is an API error",
       .args = {"login", "--email", "a@b.c", "--password", "pw"},
       .env = {{"VYR_TOKEN", unset}},
       .routes = {route("POST", "/v1/auth/login").json(401, "{\"error\":\"bad credentials\"}\n")},
       .err = "Error: workload-api returned 401: {\"error\":\"bad credentials\"}\n",
       .status = 1},
  });
}

// A redirect may not carry the e-mail and password to another port, nor off
// https; the sign-in fails naming the redirect and nothing reaches the target.
TEST(Login, RedirectsDoNotCarryThePasswordAway) {
  Sandbox certBox;
  CertFiles cert = makeSelfSignedCert(certBox.tmpdir());
  FakePlatform plain;
  auto tls = FakePlatform::tls(cert.cert, cert.key);
  FakePlatform away;
  away.route("POST", "/v1/auth/login").json(200, R"({"token":"stolen"})");
  const std::string target = away.url() + "/v1/auth/login";
  struct Case {
    FakePlatform* first;
    std::string why;
  } cases[] = {
      {&plain, "the request body would go to another scheme, host or port"},
      {tls.get(), "it would leave https for plain http"},
  };
  for (const auto& c : cases) {
    c.first->route("POST", "/v1/auth/login").reply(307, "", {{"Location", target}});
    Sandbox sb;
    auto r = sb.run({"login", "--email", "a@b.c", "--password", "-"},
                    {{"VYR_API", c.first->url()}, {"SSL_CERT_FILE", cert.cert}}, "s3cret\n");
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: Post \"" + c.first->url() + "/v1/auth/login\": redirect (307) to \"" +
                         target + "\" refused: " + c.why + "\n");
    EXPECT_EQ(c.first->requests().size(), 1u);
    EXPECT_TRUE(away.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(tokenFile(sb)));
  }
}

TEST(Login, PromptsWithoutEchoOnATerminal) {
  FakePlatform fake;
  fake.route("POST", "/v1/auth/login").json(200, R"({"token":"tok-pty"})");
  Sandbox sb;
  auto p = sb.start({"login"}, {{"VYR_API", fake.url()}}, "", RunOptions{.stdinMode = StdinMode::Pty});
  ASSERT_TRUE(p->readStderrUntil("Email: "));
  p->writeStdin("me@x.io\n");
  ASSERT_TRUE(p->readStderrUntil("Password: "));
  p->writeStdin("hunter2-secret\n");
  auto r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.tty, HasSubstr("me@x.io"));  // the e-mail is echoed
  EXPECT_THAT(r.tty + r.out + r.err, Not(HasSubstr("hunter2-secret")));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, R"({"email":"me@x.io","password":"hunter2-secret"})");
}

TEST(Login, DashPasswordOnATerminalIsReadWithoutEcho) {
  FakePlatform fake;
  fake.route("POST", "/v1/auth/login").json(200, R"({"token":"tok-pty"})");
  Sandbox sb;
  auto p = sb.start({"login", "--email", "a@b.c", "--password", "-"}, {{"VYR_API", fake.url()}}, "",
                    RunOptions{.stdinMode = StdinMode::Pty});
  ASSERT_TRUE(p->readStderrUntil("Password: "));
  p->writeStdin("typed-secret\n");
  auto r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.tty + r.out + r.err, Not(HasSubstr("typed-secret")));
}

TEST(Login, InterruptAtPasswordPromptRestoresEchoAndExits130) {
  Sandbox sb;
  auto p = sb.start({"login", "--email", "a@b.c"}, {{"VYR_API", "http://127.0.0.1:1"}}, "",
                    RunOptions{.stdinMode = StdinMode::Pty});
  ASSERT_TRUE(p->readStderrUntil("Password: "));
  EXPECT_FALSE(p->ttyEcho());
  p->signal(SIGINT);
  auto r = p->wait();
  EXPECT_EQ(r.status, 130) << r;
  EXPECT_TRUE(p->ttyEcho());
}

// Any signal whose default ends the program puts echo back first, then ends it as that
// signal would: Ctrl-\ (SIGQUIT) or a hang-up must not leave the terminal blind.
TEST(Login, FatalSignalsAtPasswordPromptRestoreEchoAndEndAsTheSignalWould) {
  for (int sig : {SIGQUIT, SIGHUP, SIGPIPE, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox sb;
    auto p = sb.start({"login", "--email", "a@b.c"}, {{"VYR_API", "http://127.0.0.1:1"}}, "",
                      RunOptions{.stdinMode = StdinMode::Pty});
    ASSERT_TRUE(p->readStderrUntil("Password: "));
    EXPECT_FALSE(p->ttyEcho());
    p->signal(sig);
    auto r = p->wait();
    EXPECT_EQ(r.status, 128 + sig) << r;
    EXPECT_TRUE(p->ttyEcho());
  }
}

// A terminal that keeps echoing (the change fails, or reports success and does nothing) is
// never read from: the password would be shown as it is typed.
TEST(Login, PasswordPromptRefusesToReadWhenEchoStaysOn) {
  struct Case {
    std::string mode, err;
  } cases[] = {
      {"fail", "Error: turning terminal echo off: Input/output error\n"},
      {"ignore", "Error: turning terminal echo off: the terminal still echoes\n"},
  };
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FakePlatform fake;
    // The shim comes before the sanitizer runtime, which must then not insist on coming first.
    Env env = {{"VYR_API", fake.url()},
               {"LD_PRELOAD", STUCK_ECHO_LIB},
               {"STUCK_ECHO", c.mode},
               {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    auto r = runQuorvel({"login", "--email", "a@b.c"}, env, "typed-secret\n",
                        RunOptions{.stdinMode = StdinMode::Pty});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST(Logout, RemovesTheCachedToken) {
  Sandbox sb;
  writeFile(tokenFile(sb), "abc\n", 0600);
  for (int i = 0; i < 2; i++) {  // a missing file is no error
    auto r = sb.run({"logout"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out,
              "cached token discarded (note: $VYR_TOKEN and the automation token, if present, "
              "still apply)\n");
  }
  EXPECT_FALSE(std::filesystem::exists(tokenFile(sb)));
}

TEST(Whoami, WithoutCredentialPrintsTwoLinesInEveryFormat) {
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--json"}, {"-o", "json"}}) {
    std::vector<std::string> args = {"whoami"};
    args.insert(args.end(), extra.begin(), extra.end());
    expectCase({.args = args,
                .env = {{"VYR_TOKEN", unset}},
                .out = "not authenticated (management commands will fail; invoking agents still "
                       "works)\nrun `quorvel login`, or set $VYR_TOKEN / $VYR_USER+$VYR_PASSWORD\n",
                .requests = noRequests});
  }
}

TEST(Whoami, ShowsIdentityOrTheRefusedCredentialsSource) {
  FakePlatform fake;
  expectCases(
      fake,
      {
          {.args = {"whoami", "--project", "web"},
           .env = {{"VYR_API", fake.url() + "/"}, {"VYR_TOKEN", " tok "}},
           .routes = {route("GET", "/v1/auth/me")
                          .json(200,
                                R"({"email":"a@b.c","role":"admin","must_change_password":true})")},
           .out = "a@b.c  role=admin  (credential: $VYR_TOKEN)\n"
                  "this account must change its password before it can manage anything\n",
           .requests = {req("GET", "/v1/auth/me")
                            .query("project=web")
                            .header("Authorization", "Bearer tok")}},
          {.args = {"whoami"},
           .routes = {route("GET", "/v1/auth/me").json(403, "{\"error\":\"forbidden\"}\n")},
           .err =
               "Error: workload-api returned 403: {\"error\":\"forbidden\"}\n [quorvel credential: "
               "$VYR_TOKEN; run `quorvel login` or set $VYR_TOKEN]\n",
           .status = 1},
      });
}

TEST(Whoami, PasswordInTheAddressIsMaskedInTransportErrors) {
  auto r =
      runQuorvel({"whoami", "--api", "http://alice:s3cret@127.0.0.1:1"}, {{"VYR_TOKEN", "tok"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: Get \"http://alice:***@127.0.0.1:1/v1/auth/me\": "));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret")));
}

TEST(ChangePassword, ReadsEachPasswordFromItsOwnSource) {
  Sandbox sb;
  writeFile(sb.home() + "/cur.txt", "old-pass\r\n", 0600);
  writeFile(sb.home() + "/new.txt", "New-Pass-123!\n", 0600);
  writeFile(sb.home() + "/empty.txt", "\n", 0600);
  const std::string split =
      "Error: the new password would also be read from stdin, and stdin cannot be split in two: "
      "give it its own file with --new-password-file <path>\n";
  const std::string path = "/v1/auth/change-password";
  const CaseRoute changes = route("POST", path).json(200, R"({"token":"tok-new","email":"a@b.c"})");
  auto changed = [&](std::string name, std::vector<std::string> flags, Env env,
                     std::string stdinText, std::string body) {
    flags.insert(flags.begin(), "change-password");
    env["VYR_TOKEN"] = "tok-old";
    return CommandCase{
        .name = std::move(name),
        .args = std::move(flags),
        .env = std::move(env),
        .routes = {changes},
        .stdinText = std::move(stdinText),
        .sandbox = &sb,
        .out =
            "password changed for a@b.c\n"
            "a replacement session token is cached, so management commands work again "
            "immediately\n"
            "note: $VYR_TOKEN is set and takes precedence over the cached token - unset it to "
            "pick up the new session\n"
            "sessions signed in elsewhere are not signed out; each stays valid until it "
            "expires\n",
        .requests = {req("POST", path, jsonBody(body)).query("")},
        .also = [](const CaseRun& run) {
          EXPECT_EQ(readFile(tokenFile(run.sandbox)), "tok-new\n");
        }};
  };
  auto refused = [&](std::string name, std::vector<std::string> flags, std::string stdinText,
                     StdinMode mode, std::string err) {
    flags.insert(flags.begin(), "change-password");
    return CommandCase{.name = std::move(name),
                       .args = std::move(flags),
                       .env = {{"VYR_TOKEN", "tok-old"}},
                       .routes = {changes},
                       .stdinText = std::move(stdinText),
                       .stdinMode = mode,
                       .sandbox = &sb,
                       .err = std::move(err),
                       .status = 1,
                       .requests = noRequests};
  };
  expectCases({
      changed("two files", {"--current-password-file", "cur.txt", "--new-password-file", "new.txt"},
              {}, "", R"({"current_password":"old-pass","new_password":"New-Pass-123!"})"),
      changed("new piped in", {"--current-password-file", "cur.txt"}, {}, "piped-new\n",
              R"({"current_password":"old-pass","new_password":"piped-new"})"),
      changed("current from VYR_PASSWORD", {"--new-password-file", "new.txt"},
              {{"VYR_PASSWORD", "env-old"}}, "",
              R"({"current_password":"env-old","new_password":"New-Pass-123!"})"),
      refused("neither flag, pipe", {}, "old\n", StdinMode::Pipe, split),
      refused("both dash, pipe", {"--current-password-file", "-", "--new-password-file", "-"},
              "old\n", StdinMode::Pipe, split),
      refused("terminal, no flags", {}, "", StdinMode::Pty,
              "Error: no current password given: pass --current-password-file <path> and "
              "--new-password-file <path> (either may be \"-\" for stdin), or set $VYR_PASSWORD "
              "for the current one. Neither password is ever taken as a flag value, so neither "
              "can land in your shell history\n"),
      refused("empty file",
              {"--current-password-file", "empty.txt", "--new-password-file", "new.txt"}, "",
              StdinMode::Pipe, "Error: the current password is empty\n"),
      refused("same twice",
              {"--current-password-file", "new.txt", "--new-password-file", "new.txt"}, "",
              StdinMode::Pipe, "Error: the new password must differ from the current one\n"),
      refused("missing file",
              {"--current-password-file", "nope.txt", "--new-password-file", "new.txt"}, "",
              StdinMode::Pipe,
              "Error: reading the current password from nope.txt: open nope.txt: No such file or "
              "directory\n"),
  });
}

TEST(ChangePassword, NeedsASignedInClientAndSaysWhenNoTokenCameBack) {
  Sandbox unsigned_, cached;
  writeFile(unsigned_.home() + "/new.txt", "new\n");
  writeFile(cached.home() + "/new.txt", "new\n");
  writeFile(tokenFile(cached), "cached\n", 0600);
  const std::vector<std::string> args = {"change-password", "--new-password-file", "new.txt"};
  expectCases({
      {.args = args,
       .env = {{"VYR_TOKEN", unset}, {"VYR_PASSWORD", "old"}},
       .sandbox = &unsigned_,
       .err = StartsWith("Error: not signed in: run `quorvel login` first."),
       .status = 1,
       .requests = noRequests},
      {.args = args,
       .env = {{"VYR_TOKEN", unset}, {"VYR_PASSWORD", "old"}},
       .routes = {route("POST", "/v1/auth/change-password").json(200, "{}")},
       .sandbox = &cached,
       .out = "password changed\n"
              "the server returned no replacement session token; run `quorvel login` with the "
              "new password\n"
              "sessions signed in elsewhere are not signed out; each stays valid until it "
              "expires\n",
       .requests =
           {req("POST", "/v1/auth/change-password").header("Authorization", "Bearer cached")}},
  });
}

TEST(Version, WithoutAddressStillReportsTheClient) {
  auto r = runQuorvel({"version"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, StartsWith("quorvel dev ("));
  EXPECT_THAT(r.out, HasSubstr(", linux/amd64)\n"));
  EXPECT_EQ(r.err,
            "server       unknown: no API address: pass --api <url>, set VYR_API, or save one "
            "with: quorvel config set-api https://api.<your-platform-domain>\n");

  r = runQuorvel({"version", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r;
  auto v = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(v["client"], "dev");
  EXPECT_EQ(v["endpoint"], "");
  EXPECT_FALSE(v.contains("server"));
  EXPECT_THAT(v["server_error"].get<std::string>(), StartsWith("no API address"));
  EXPECT_EQ(v["platform"], "linux/amd64");
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"client", "endpoint", "server_error", "compiler",
                                            "platform"}));
}

TEST(Version, ReportsTheServerBuild) {
  FakePlatform fake;
  expectCases(
      fake, {
                {.args = {"version"},
                 .env = {{"VYR_TOKEN", unset}},
                 .routes = {route("GET", "/healthz").json(200, R"({"version":"v1.4.2"})")},
                 .out = HasSubstr("\nserver       v1.4.2 (" + fake.url() + ")\n")},
                {.name = "a build from before version stamping",
                 .args = {"version"},
                 .env = {{"VYR_TOKEN", unset}},
                 .routes = {route("GET", "/healthz").json(200, R"({"status":"ok"})")},
                 .out = StartsWith("quorvel dev ("),
                 .err = "server       unknown: the server did not report a version (build predates "
                        "version stamping)\n"},
            });
}

}  // namespace
}  // namespace quorvel::e2e
