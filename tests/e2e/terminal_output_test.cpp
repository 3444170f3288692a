// Server text on a terminal: control characters in tables and in the error line are shown
// escaped there, so a hostile answer cannot drive the terminal; pipes get the bytes as sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "command_case.h"
#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Set the window title, clear the screen; a C1 CSI; a DEL; a carriage return.
constexpr const char* kAgents =
    R"({"agents":[{"name":"evil\u001b]0;t\u0007\u001b[2J","state":"ready\u009b2J"},)"
    R"({"name":"ok","state":"x\u007fy\r"}]})";

TEST(TerminalOutput, ListEscapesControlCharactersOnATerminalOnly) {
  FakePlatform fake;
  fake.route("GET", "/v1/agents").json(200, kAgents);

  RunResult r = runQuorvel({"list"}, fakeEnv(fake), "",
                           RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  ASSERT_EQ(r.status, 0) << r;
  // Widths are those of the escaped cells, so the columns still line up.
  EXPECT_EQ(r.tty,
            "NAME                     STATE          URL\r\n"
            "evil\\x1b]0;t\\x07\\x1b[2J  ready\\u009b2J  private\r\n"
            "ok                       x\\x7fy\\x0d     private\r\n");

  r = runQuorvel({"list"}, fakeEnv(fake));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "NAME            STATE     URL\n"
            "evil\x1b]0;t\x07\x1b[2J  ready\u009b2J  private\n"
            "ok              x\x7fy\r      private\n");
}

// The generic table of an answer: keys from the server are padded by their escaped width.
TEST(TerminalOutput, AnswerTableEscapesControlCharactersOnATerminalOnly) {
  FakePlatform fake;
  fake.route("POST", "/v1/agents/bot/redeploy")
      .json(200, R"({"id\u001b[2J":"x","build":"b\u0007"})");
  RunResult r = runQuorvel({"agents", "redeploy", "bot"}, fakeEnv(fake), "",
                           RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty, "build      b\\x07\r\nid\\x1b[2J  x\r\n");

  r = runQuorvel({"agents", "redeploy", "bot"}, fakeEnv(fake));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "build   b\x07\nid\x1b[2J  x\n");
}

TEST(TerminalOutput, ErrorLineEscapesControlCharactersOnATerminalOnly) {
  FakePlatform fake;
  fake.route("GET", "/v1/agents").json(500, "boom\x1b[2J\x1b]0;t\x07\r\u009b1m\tend\nnext");

  RunResult r = runQuorvel({"list"}, fakeEnv(fake), "",
                           RunOptions{.stdinMode = StdinMode::Pty, .stderrOnPty = true});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // Tab and line feed are kept (the terminal writes the line feed as "\r\n").
  EXPECT_EQ(r.tty,
            "Error: workload-api returned 500: boom\\x1b[2J\\x1b]0;t\\x07\\x0d\\u009b1m\tend\r\n"
            "next\r\n");

  r = runQuorvel({"list"}, fakeEnv(fake));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: workload-api returned 500: boom\x1b[2J\x1b]0;t\x07\r\u009b1m\tend\nnext\n");
  EXPECT_THAT(r.err, Not(HasSubstr("\\x1b")));
}

}  // namespace
}  // namespace quorvel::e2e
