// The no-echo prompts at a real terminal, with the shell that started the command
// reading the terminal afterwards: what was typed or pasted at a prompt must never
// reach that shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"
#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProject = "11111111-2222-3333-4444-555555555555";

// Runs quorvel with the given arguments at the pty, then, as a shell would, reads
// whatever input is still waiting there and reports it on standard output.
const std::string kShell =
    "\"$QUORVEL\" \"$@\"; status=$?\n"
    "if read -r -t 0; then IFS= read -r left; printf 'left for the shell: %s\\n' \"$left\"; fi\n"
    "exit $status\n";

TEST(NoEchoPrompts, NothingTypedOrPastedAtAPromptIsLeftForTheShell) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string route, reply;
    std::string prompt;  // waited for before typing
    std::string typed;   // written to the terminal in one go, as a paste arrives
    std::string body;    // what the server receives
    std::vector<std::string> hidden;  // never on the terminal
    std::string hint = "";            // what the prompt tells
  } cases[] = {
      {"a pasted key is read whole, up to Ctrl-D",
       {"secrets", "put", "tls-key", "--value-file", "-", "--project", kProject},
       "/v1/projects/" + kProject + "/secrets",
       R"({"name":"tls-key","version":1,"created":true})",
       "Secret value: ",
       "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n"
       "\x04",
       jsonBody(R"({"name":"tls-key","value":"-----BEGIN PRIVATE KEY-----\n)"
                R"(MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----"})"),
       {"BEGIN PRIVATE", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"},
       "end it with Ctrl-D on an empty line"},
      {"a last line without its line feed takes a second Ctrl-D",
       {"secrets", "put", "tls-key", "--value-file", "-", "--project", kProject},
       "/v1/projects/" + kProject + "/secrets",
       R"({"name":"tls-key","version":2,"created":false})",
       "Secret value: ",
       "line one\nline two\x04\x04" "echo after-the-end\n",
       jsonBody(R"({"name":"tls-key","value":"line one\nline two"})"),
       {"line one", "after-the-end"}},
      {"what follows the password line is dropped",
       {"login", "--email", "a@b.c"},
       "/v1/auth/login",
       R"({"token":"tok-pty"})",
       "Password: ",
       "hunter2-secret\necho typed-ahead\n",
       R"({"email":"a@b.c","password":"hunter2-secret"})",
       {"hunter2-secret", "typed-ahead"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.route("POST", c.route).json(200, c.reply);
    Sandbox sb;
    std::vector<std::string> args = {"-c", kShell, "quorvel"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto p = sb.start(args, fakeEnv(fake, {{"QUORVEL", QUORVEL_BIN}}), "",
                      RunOptions{.binary = "/bin/bash", .stdinMode = StdinMode::Pty});
    ASSERT_TRUE(p->readStderrUntil(c.prompt)) << p->err();
    EXPECT_FALSE(p->ttyEcho());
    p->writeStdin(c.typed);
    auto r = p->wait();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.out, Not(HasSubstr("left for the shell"))) << r;
    EXPECT_TRUE(p->ttyEcho());
    EXPECT_THAT(r.err, HasSubstr(c.hint));
    for (const auto& h : c.hidden) EXPECT_THAT(r.tty + r.err, Not(HasSubstr(h))) << r;
    ASSERT_EQ(fake.requests().size(), 1u) << r;
    EXPECT_EQ(fake.requests()[0].body, c.body);
  }
}

// A terminal keeps 4095 bytes of a line and drops the rest without a word; a
// line that reached that length is refused rather than stored cut short.
TEST(NoEchoPrompts, APastedLineTheTerminalMayHaveCutIsRefused) {
  for (size_t length : {4094u, 5000u}) {
    SCOPED_TRACE(length);
    FakePlatform fake;
    fake.route("POST", "/v1/projects/" + kProject + "/secrets")
        .json(200, R"({"name":"jwt","version":1,"created":true})");
    Sandbox sb;
    auto p = sb.start({"secrets", "put", "jwt", "--value-file", "-", "--project", kProject},
                      fakeEnv(fake), "", RunOptions{.stdinMode = StdinMode::Pty});
    ASSERT_TRUE(p->readStderrUntil("Secret value: ")) << p->err();
    p->writeStdin(std::string(length, 'k') + "\n\x04");
    auto r = p->wait();
    if (length < 4095) {
      EXPECT_EQ(r.status, 0) << r;
      ASSERT_EQ(fake.requests().size(), 1u) << r;
      EXPECT_EQ(fake.requests()[0].body,
                jsonBody(R"({"name":"jwt","value":")" + std::string(length, 'k') + "\"}"));
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_THAT(r.err, HasSubstr("Error: reading the value from stdin: a line of 4095 bytes or "
                                   "more may have been cut short by the terminal"));
      EXPECT_TRUE(fake.requests().empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::e2e
