// Server text on a terminal: control characters in tables, blocks, notes, remarks and the
// error line are shown escaped there, so a hostile answer cannot drive the terminal; pipes
// get the bytes as sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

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

// Sets the window title, clears the screen and writes the clipboard (OSC 52): in a JSON
// answer, as the bytes it stands for, and as a terminal must show it.
const std::string kHostileJSON = R"(\u001b]0;title\u0007\u001b[2J\u001b]52;c;aGk=\u0007)";
const std::string kHostileBytes = "\x1b]0;title\x07\x1b[2J\x1b]52;c;aGk=\x07";
const std::string kHostileShown = R"(\x1b]0;title\x07\x1b[2J\x1b]52;c;aGk=\x07)";
const std::string kScope = "11111111-2222-3333-4444-555555555555";
const std::string kP = "/v1/projects/" + kScope;

// A JSON answer with every "$" standing for the hostile text.
std::string hostile(std::string json) {
  for (size_t at = 0; (at = json.find('$', at)) != std::string::npos; at += kHostileJSON.size()) {
    json.replace(at, 1, kHostileJSON);
  }
  return json;
}

void install(FakePlatform& fake, const std::vector<CaseRoute>& routes) {
  fake.reset();
  for (const auto& r : routes) {
    RouteBuilder b = fake.route(r.method, r.rawPath);
    if (r.rawQuery) b.query(*r.rawQuery);
    for (const auto& a : r.answers) b.reply(a.status, a.body, a.headers);
  }
}

struct ServerTextCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<CaseRoute> routes;
  bool onStderr = false;  ///< the text is a remark on standard error
  std::string cwd = "";
};

// Each block, note and remark shows the server's text escaped on a terminal and passes its
// bytes unchanged to a pipe. The pipe run checks the stream the text belongs on.
void expectShownEscaped(const std::vector<ServerTextCase>& cases) {
  FakePlatform fake;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = fakeEnv(fake, {{"VYR_PROJECT", kScope}});
    install(fake, c.routes);
    RunResult tty = runQuorvel(c.args, env, "",
                               RunOptions{.cwd = c.cwd,
                                          .stdinMode = StdinMode::Pty,
                                          .stdoutOnPty = !c.onStderr,
                                          .stderrOnPty = c.onStderr});
    EXPECT_THAT(tty.tty, HasSubstr(kHostileShown)) << tty;
    EXPECT_EQ(tty.tty.find_first_of("\x1b\x07"), std::string::npos) << tty.tty;

    install(fake, c.routes);
    RunResult pipe = runQuorvel(c.args, env, "", RunOptions{.cwd = c.cwd});
    EXPECT_THAT(c.onStderr ? pipe.err : pipe.out, HasSubstr(kHostileBytes)) << pipe;
    EXPECT_EQ(pipe.status, tty.status) << pipe;
  }
}

TEST(TerminalOutput, AdminBlocksAndRemarksEscapeServerTextOnATerminalOnly) {
  expectShownEscaped({
      {"keys create",
       {"keys", "create"},
       {route("POST", "/v1/users/me/keys")
            .json(200, hostile(R"({"key":{"key_id":"$","display_name":"$"},"secret":"$",)"
                               R"("note":"$"})"))}},
      {"users create",
       {"users", "create", "n@x.io", "--password", "pw"},
       {route("POST", "/v1/users")
            .json(200, hostile(R"({"user":{"email":"n@x.io"},"temporary_password":"$",)"
                               R"("note":"$"})"))}},
      {"users list remark",
       {"users", "list"},
       {route("GET", "/v1/users").json(200, hostile(R"({"users":[],"unowned_agents":["$"]})"))},
       true},
      {"audit remark",
       {"audit"},
       {route("GET", kP + "/audit").json(200, hostile(R"({"entries":[],"next_page_token":"$"})"))},
       true},
      {"service-accounts keys create",
       {"service-accounts", "keys", "create", "ci"},
       {route("POST", kP + "/service-accounts/ci/keys")
            .json(200, hostile(R"({"key":{"id":"$","key_id":"$"},"secret":"$","note":"$"})"))}},
      {"whoami",
       {"whoami"},
       {route("GET", "/v1/auth/me").json(200, hostile(R"({"email":"$","role":"$"})"))}},
      {"version remark",
       {"version"},
       {route("GET", "/healthz").json(500, kHostileBytes)},
       true},
  });
}

TEST(TerminalOutput, ServiceBlocksAndNotesEscapeServerTextOnATerminalOnly) {
  const std::string store = kP + "/secrets";
  expectShownEscaped({
      {"memorystore create",
       {"memorystore", "create", "sessions"},
       {route("POST", kP + "/memorystores")
            .json(201, hostile(R"({"memorystore":{"name":"$","connection":{"host":"$"}},)"
                               R"("credential":{"password":"$","uri":"$"},"note":"$"})"))}},
      {"secrets reveal",
       {"secrets", "reveal", "api-key"},
       {route("POST", store + "/api-key:reveal")
            .json(200, hostile(R"({"name":"$","version":3,"value":"$\nline2","note":"$"})"))}},
      {"secrets issue-token",
       {"secrets", "issue-token"},
       {route("POST", store + ":issue-token")
            .json(200, hostile(R"({"token":"$","ttl_seconds":300,)"
                               R"("read":{"addr":"$","path":"$"},"note":"$"})"))}},
      {"secrets bindings delete note",
       {"secrets", "bindings", "delete", "bot", "DB_URL"},
       {route("DELETE", kP + "/agents/bot/secret-maps/DB_URL")
            .json(200, hostile(R"({"deleted":true,"agent":"$","env_name":"$","note":"$"})"))}},
      {"orvane-cloud show",
       {"orvane-cloud", "show"},
       {route("GET", kP + "/orvane-cloud")
            .json(200, hostile(R"({"mapped":true,"oc_project":{"name":"$","id":"$"},)"
                               R"("region":"$"})"))}},
      {"gateway key issue",
       {"gateway", "key", "issue", "web"},
       {route("POST", kP + "/gateway/endpoints/web/keys")
            .json(200, hostile(R"({"key":{"key_id":"$","display_name":"$"},"secret":"$",)"
                               R"("note":"$"})"))}},
  });
}

TEST(TerminalOutput, AgentAndGuardBodiesEscapeServerTextOnATerminalOnly) {
  expectShownEscaped({
      {"guard scan",
       {"guard", "scan", "--text", "hi"},
       {route("POST", kP + "/guard/scan")
            .json(200, hostile(R"({"decision":"allow","text":"$\n$","mapping_ref":"$"})"))}},
      {"guard unmask text",
       {"guard", "unmask", "--mapping-ref", "m", "--text", "t"},
       {route("POST", kP + "/guard/unmask")
            .json(200, hostile(R"({"text":"$","restore":{"restored":1}})"))}},
      {"agents files get",
       {"agents", "files", "get", "bot", "agent.py"},
       {route("GET", "/v1/agents/bot/files/agent.py").json(200, hostile(R"({"content":"$"})"))}},
      {"agents embed rotate-key",
       {"agents", "embed", "rotate-key", "bot"},
       {route("POST", "/v1/agents/bot/embed/rotate-key")
            .json(200, hostile(R"({"embed_key":"$"})"))}},
      {"invoke reply",
       {"invoke", "bot", "hi"},
       {route("POST", "/v1/agents/bot/invoke")
            .json(200, hostile(R"({"output":"$","session_id":"$",)"
                               R"("tool_calls":[{"name":"$","summary":"$"}]})"))}},
      {"logs", {"logs", "bot"}, {route("GET", "/v1/agents/bot/logs").reply(200, kHostileBytes)}},
  });
}

// The deploy's build line and ready line carry the service's build id and address.
TEST(TerminalOutput, DeployLinesEscapeServerTextOnATerminalOnly) {
  std::string dir = makeTempDir("src-");
  writeFile(dir + "/main.py", "print('hi')\n");
  expectShownEscaped({
      {"deploy",
       {"deploy", dir, "--name", "web"},
       {route("POST", "/v1/agents").json(202, hostile(R"({"agent":"web","build_id":"$"})")),
        route("GET", "/v1/agents/web")
            .json(200, hostile(R"({"state":"ready","external_url":"https://$"})"))}},
  });
}

// A followed log arrives in chunks, each written as it comes; a C1 control split between
// two of them is still shown escaped.
TEST(TerminalOutput, FollowedLogEscapesAControlSplitBetweenChunks) {
  FakePlatform fake;
  fake.route("GET", "/v1/agents/bot/logs")
      .query("follow=true")
      .chunks({{"one\xc2", 0}, {"\x9b" "2J two\n", 300}});
  RunResult r = runQuorvel({"logs", "bot", "--follow"}, fakeEnv(fake), "",
                           RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty, "one\\u009b2J two\r\n");

  r = runQuorvel({"logs", "bot", "--follow"}, fakeEnv(fake));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "one\xc2\x9b" "2J two\n");
}

// Bytes 0x80..0x9F outside any UTF-8 character are C1 controls to a terminal in an 8-bit
// mode (CSI, OSC ... ST); the bidirectional overrides and isolates reorder what follows them.
const std::string kEightBitAndBidi =
    "csi\x9b"
    "2J osc\x9d"
    "0;title\x9c name\u202e"
    "exe.txt iso\u2066x\u2069";
const std::string kEightBitAndBidiShown =
    "csi\\x9b2J osc\\x9d0;title\\x9c name\\u202eexe.txt iso\\u2066x\\u2069";

TEST(TerminalOutput, EightBitAndBidiControlsAreEscapedOnATerminalOnly) {
  FakePlatform fake;
  fake.route("GET", "/v1/agents/bot/logs").reply(200, kEightBitAndBidi + "\n");
  fake.route("GET", "/v1/agents").reply(500, kEightBitAndBidi);
  const RunOptions outOnPty{.stdinMode = StdinMode::Pty, .stdoutOnPty = true};
  const RunOptions errOnPty{.stdinMode = StdinMode::Pty, .stderrOnPty = true};

  RunResult r = runQuorvel({"logs", "bot"}, fakeEnv(fake), "", outOnPty);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty, kEightBitAndBidiShown + "\r\n");
  r = runQuorvel({"logs", "bot"}, fakeEnv(fake));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, kEightBitAndBidi + "\n");

  r = runQuorvel({"list"}, fakeEnv(fake), "", errOnPty);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.tty, "Error: workload-api returned 500: " + kEightBitAndBidiShown + "\r\n");
  r = runQuorvel({"list"}, fakeEnv(fake));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: workload-api returned 500: " + kEightBitAndBidi + "\n");
}

// A table cell is padded by the width of its escaped form.
TEST(TerminalOutput, TableWidthsAreThoseOfEscapedBidiControls) {
  FakePlatform fake;
  fake.route("GET", "/v1/agents")
      .json(200, R"({"agents":[{"name":"\u202eexe.txt","state":"\u2066up\u2069"},)"
                 R"({"name":"ok","state":"x"}]})");
  RunResult r = runQuorvel({"list"}, fakeEnv(fake), "",
                           RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty,
            "NAME           STATE           URL\r\n"
            "\\u202eexe.txt  \\u2066up\\u2069  private\r\n"
            "ok             x               private\r\n");
}

// A checkout holding the example agent, every level private to the caller.
std::string demoRepo() {
  std::string root = makeTempDir("demo-repo-");
  writeFile(root + "/examples/agents/research-buddy/agent.py", "root_agent = None\n");
  for (const std::string& d : {root, root + "/examples", root + "/examples/agents",
                               root + "/examples/agents/research-buddy"}) {
    ::chmod(d.c_str(), 0755);
  }
  return root;
}

// The demo narrates the service's replies, its memorize text and a failed probe.
TEST(TerminalOutput, DemoNarrationEscapesServerTextOnATerminalOnly) {
  const std::string agent = "/v1/agents/research-buddy";
  const std::string repo = demoRepo();
  expectShownEscaped({
      {"demo reply and memorize text",
       {"demo"},
       {route("GET", agent + "/security/policy").json(200, R"({"stored":null})"),
        route("GET", agent).json(200, R"({"name":"research-buddy","state":"ready","ready":true})"),
        route("POST", agent + "/invoke")
            .json(200, hostile(R"({"output":"$","session_id":"s1"})")),
        route("POST", agent + "/sessions/s1/memorize").reply(200, kHostileBytes)},
       false,
       repo},
      {"demo probe error",
       {"demo"},
       {route("GET", agent + "/security/policy").json(500, kHostileBytes),
        route("GET", agent).json(200, R"({"name":"research-buddy","state":"ready","ready":true})"),
        route("POST", agent + "/invoke").json(200, R"({"output":"ok","session_id":"s1"})")},
       false,
       repo},
  });
}

}  // namespace
}  // namespace quorvel::e2e
