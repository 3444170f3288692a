// `secrets`: an agent's own secret environment, the bindings of project secrets to agents'
// variables, and the versioned project secret store, run as the real binary against the fake
// platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Every case that selects this id expects only the command's own request and no listing of
// projects, so a selection of this form goes into paths as it is.
const std::string kProject = "11111111-2222-3333-4444-555555555555";
// Prefix for every project route below; the store and binding paths are built on it.
const std::string kP = "/v1/projects/" + kProject;
const std::string kStore = kP + "/secrets";
// Bindings of the agent bot; set, list --agent, delete and apply all address this path or a child
// of it.
const std::string kMaps = kP + "/agents/bot/secret-maps";

// A selection by slug: a command that reached for its project would list the projects, so
// noRequests also shows that the project was not resolved.
const Env kUnresolved = {{"VYR_PROJECT", "needs-a-lookup"}};
// Selecting by the id itself, so these cases expect no lookup request before the command's own.
const Env kScoped = {{"VYR_PROJECT", kProject}};

// ---- An agent's own secret environment

TEST(SecretsAgentEnv, SetAndUnsetSendDistinctNamesWithTheProjectParameter) {
  // The agent path carries no project; the selection "web" travels only as the query parameter
  // project=web, and it is sent without any lookup, since the expected requests hold only the
  // PATCH.
  const std::string patch = "/v1/agents/bot/secrets";
  // Every case expects one PATCH with the given JSON body; a 204 with an empty body counts as
  // success, and -o json or yaml prints the same line as the table mode.
  auto ok = [&](std::vector<std::string> args, std::string body, std::string out) {
    return CommandCase{.args = std::move(args),
                       .env = {{"VYR_PROJECT", "web"}},
                       .routes = {route("PATCH", patch).reply(204, "")},
                       .out = std::move(out),
                       .requests = {req("PATCH", patch, jsonBody(body)).query("project=web")}};
  };
  // Traces: "A=1 A=2 B=" sends A as "2" and B as "", and counts 2 names; "URL=a=b" splits at the
  // first "=" only; unset sends each name with an empty value, so "K K" sends one key and counts
  // 1, while the message repeats the names as typed and in their order.
  expectCases({
      ok({"secrets", "set", "bot", "A=1", "A=2", "B="}, R"({"set":{"A":"2","B":""}})",
         "set 2 secret(s) for bot\n"),
      ok({"secrets", "set", "bot", "URL=a=b", "-o", "json"}, R"({"set":{"URL":"a=b"}})",
         "set 1 secret(s) for bot\n"),
      ok({"secrets", "unset", "bot", "K", "K"}, R"({"set":{"K":""}})",
         "removed 1 secret(s) from bot; it now inherits the project Profile for K, K\n"),
      ok({"secrets", "unset", "bot", "B", "A", "-o", "yaml"}, R"({"set":{"A":"","B":""}})",
         "removed 2 secret(s) from bot; it now inherits the project Profile for B, A\n"),
  });
  // Without any selection no project parameter is sent.
  expectCase({.args = {"secrets", "set", "bot", "A=1"},
              .routes = {route("PATCH", patch).reply(200, "not json")},
              .out = "set 1 secret(s) for bot\n",
              .requests = {req("PATCH", patch).query("")}});
}

// Each refusal exits with status 1 before any request, and the message points at the pair by its
// position after the agent, counting from 1, instead of quoting anything that may be a value.
TEST(SecretsAgentEnv, RefusalsComeBeforeAnyRequestAndNeverRepeatAValue) {
  // Builds a case with no routes, so noRequests proves the check ran before the project or the
  // agent was contacted.
  auto refused = [](std::vector<std::string> args, std::string err) {
    return CommandCase{.args = std::move(args),
                       .err = "Error: " + std::move(err) + "\n",
                       .status = 1,
                       .requests = noRequests};
  };
  // Traces: "=hunter2" is the second argument after bot; non-UTF-8 bytes show only the name "BIN";
  // an unset argument with "=" is shown as "X=…" with the value cut off; "set bot" alone fails on
  // the argument count, so set needs the agent plus at least one pair.
  expectCases({
      refused({"secrets", "set", "bot", "OK=1", "=hunter2"},
              "invalid KEY=VALUE pair: argument 2 after the agent has an empty name (its value "
              "is not shown)"),
      refused({"secrets", "set", "bot", "hunter2"},
              "invalid KEY=VALUE pair: argument 1 after the agent has no \"=\" (its text is not "
              "shown, as it may be a value)"),
      refused({"secrets", "set", "bot", "BIN=ok\xff\xfe"},
              "the value of \"BIN\" is not valid UTF-8, and a secret is stored as text: encode it "
              "first, for example as base64"),
      refused({"secrets", "unset", "bot", "K", "X=hunter2"},
              "unset takes NAMES, not KEY=VALUE pairs: \"X=…\" (use 'secrets set' to write a "
              "value)"),
      refused({"secrets", "unset", "bot", "K", ""}, "a secret name cannot be empty"),
      refused({"secrets", "set", "bot"}, "requires at least 2 arg(s), only received 1"),
  });
}

// The help for set must warn that values typed as arguments leak, and point at put and bindings
// set as the ways to avoid that.
TEST(SecretsAgentEnv, SetHelpWarnsAboutValuesOnTheCommandLine) {
  expectCase({.args = {"secrets", "set", "--help"},
              .out = AllOf(HasSubstr("recorded in your shell history"),
                           HasSubstr("visible in the process list"), HasSubstr("'secrets put'"),
                           HasSubstr("'secrets bindings set'"))});
}

// ---- Bindings

TEST(SecretsBindings, SetChecksItsInputInOrderBeforeTheProject) {
  // Each case runs with a slug that needs a lookup and expects no request at all, so every one of
  // these checks must fire before the project is resolved.
  auto refused = [](std::vector<std::string> args, std::string err) {
    return CommandCase{.args = with({"secrets", "bindings", "set"}, args),
                       .env = kUnresolved,
                       .err = "Error: " + std::move(err) + "\n",
                       .status = 1,
                       .requests = noRequests};
  };
  // Shared tail of the message for a bad variable name; each case prefixes the quoted name.
  const std::string badName =
      " is not a valid environment variable name: letters, digits and underscore only, and it "
      "must not start with a digit";
  // The order is name, then secret, then version: "MY-VAR" with a blank secret and version 0
  // reports only the name; a secret of spaces and a tab counts as empty; " db " is trimmed to db
  // in the version hint; both 0 and -3 fail as not positive.
  expectCases({
      refused({"bot", "1ABC", "--secret", "db"}, "\"1ABC\"" + badName),
      refused({"bot", "MY-VAR", "--secret", " ", "--version", "0"}, "\"MY-VAR\"" + badName),
      refused({"bot", "DB", "--secret", "  \t"},
              "--secret must name a project secret (see 'quorvel secrets list')"),
      refused({"bot", "DB", "--secret", " db ", "--version", "0"},
              "invalid --version 0: it must be a positive version number (see 'quorvel secrets "
              "versions db'), or leave it unset to track the latest"),
      refused({"bot", "DB", "--secret", "db", "--version", "-3"},
              "invalid --version -3: it must be a positive version number (see 'quorvel secrets "
              "versions db'), or leave it unset to track the latest"),
      refused({"bot", "DB"}, "required flag(s) \"secret\" not set"),
  });
}

// Each binding is written with a PUT to the variable's own path under the agent.
TEST(SecretsBindings, SetSendsTheTrimmedNameAndAPinOnlyWhenGiven) {
  const std::string path = kMaps + "/DB_URL";
  // With the id selected the query stays empty, and the expected body shows exactly what set sends
  // for the given flags.
  auto set = [&](std::string name, std::vector<std::string> flags, std::string body,
                 std::string reply, std::string out) {
    return CommandCase{.name = std::move(name),
                       .args = with({"secrets", "bindings", "set", "bot", "DB_URL"}, flags),
                       .env = kScoped,
                       .routes = {route("PUT", path).json(200, std::move(reply))},
                       .out = std::move(out),
                       .requests = {req("PUT", path, jsonBody(body)).query("")}};
  };
  // Traces: " db " goes out as "db" and --version 3 as a number; without --version the body has no
  // version key. In the reply only a string pinned_to is shown, so 7 renders as "-" like a missing
  // agent or secret; a reply without binding falls back to a key/value table; json prints the
  // reply indented by two spaces.
  expectCases({
      set("pinned", {"--secret", " db ", "--version", "3"}, R"({"secret_name":"db","version":3})",
          R"({"binding":{"agent_slug":"bot","env_name":"DB_URL","secret_name":"db","pinned_to":"3"},)"
          R"("note":"run 'quorvel secrets bindings apply bot' to deliver it"})",
          "bound bot.DB_URL to project secret db (version 3)\n"
          "run 'quorvel secrets bindings apply bot' to deliver it\n"),
      set("tracking", {"--secret", "db"}, R"({"secret_name":"db"})",
          R"({"binding":{"env_name":"DB_URL","pinned_to":7}})",
          "bound -.DB_URL to project secret - (version -)\n"),
      set("no binding in the reply", {"--secret", "db"}, R"({"secret_name":"db"})",
          R"({"note":"odd","status":"queued"})", "note    odd\nstatus  queued\n"),
      set("json", {"--secret", "db", "-o", "json"}, R"({"secret_name":"db"})",
          R"({"binding":{"env_name":"DB_URL"}})",
          "{\n  \"binding\": {\n    \"env_name\": \"DB_URL\"\n  }\n}\n"),
  });
  // Unlike the agent PATCH, set needs a JSON reply: an empty 200 body fails with EOF and status 1.
  expectCase({.args = {"secrets", "bindings", "set", "bot", "DB_URL", "--secret", "db"},
              .env = kScoped,
              .routes = {route("PUT", path).reply(200, "")},
              .err = "Error: EOF\n",
              .status = 1});
}

// Without --agent the listing covers the whole project; with it, only that agent's bindings.
TEST(SecretsBindings, ListTheProjectOrOneAgent) {
  // Project-wide listing path, used also when --agent is given as an empty string.
  const std::string all = kP + "/secret-maps";
  // An empty pinned_to renders as "-" in the VERSION column, a pinned one as its number.
  const std::string page =
      R"({"bindings":[{"agent_slug":"bot","env_name":"DB_URL","secret_name":"db","pinned_to":""},)"
      R"({"agent_slug":"bot","env_name":"KEY","secret_name":"api","pinned_to":"2"}]})";
  const std::string table =
      "AGENT  VARIABLE  SECRET  VERSION\n"
      "bot    DB_URL    db      -\n"
      "bot    KEY       api     2\n";
  // Each case expects a single GET on the given path with an empty query.
  auto list = [&](std::vector<std::string> flags, std::string path, std::string answer,
                  std::string out) {
    return CommandCase{.args = with({"secrets", "bindings", "list"}, flags),
                       .env = kScoped,
                       .routes = {route("GET", path).json(200, std::move(answer))},
                       .out = std::move(out),
                       .requests = {req("GET", path).query("")}};
  };
  // An empty --agent counts as no agent; a null bindings list is treated like an empty one, the
  // empty message names the project or the agent by scope, and json mode prints [] for either.
  expectCases({
      list({}, all, page, table),
      list({"--agent", ""}, all, page, table),
      list({"--agent", "bot"}, kMaps, page, table),
      list({}, all, R"({"bindings":[]})", "no secret bindings in this project\n"),
      list({"--agent", "bot"}, kMaps, R"({"bindings":null})", "no secret bindings on this agent\n"),
      list({"-o", "json"}, all, R"({"bindings":[]})", "[]\n"),
  });
  // A slug is resolved to the id, which travels in the path only.
  expectCase(
      {.args = {"secrets", "bindings", "list", "--project", "web"},
       .routes = {route("GET", "/v1/projects")
                      .json(200, R"({"projects":[{"id":")" + kProject + R"(","slug":"web"}]})"),
                  route("GET", all).json(200, page)},
       .out = table,
       .requests = {req("GET", "/v1/projects").query(""), req("GET", all).query("")}});
}

// The reply decides the lines: a confirmed deletion prints "unbound agent.variable" and then any
// note, otherwise the reply is shown as it came.
TEST(SecretsBindings, DeleteSaysHowFarTheRevocationGot) {
  const std::string path = kMaps + "/KEY";
  // Every case sends the same DELETE; only the reply and the printed text change.
  auto del = [&](std::string reply, std::string out) {
    return CommandCase{.args = {"secrets", "bindings", "delete", "bot", "KEY"},
                       .env = kScoped,
                       .routes = {route("DELETE", path).json(200, std::move(reply))},
                       .out = std::move(out),
                       .requests = {req("DELETE", path).query("")}};
  };
  // Traces: missing agent and env_name print as "-.-"; deleted false falls back to a key/value
  // table sorted by key, with values aligned two columns past the longest key, env_name.
  expectCases({
      del(R"({"agent":"bot","env_name":"KEY","deleted":true,"note":"value removed, revision 4"})",
          "unbound bot.KEY\nvalue removed, revision 4\n"),
      del(R"({"deleted":true})", "unbound -.-\n"),
      del(R"({"agent":"bot","env_name":"KEY","deleted":false})",
          "agent     bot\ndeleted   false\nenv_name  KEY\n"),
  });
}

// Apply renders the per-binding page before reporting a refusal, so stdout and stderr are both
// checked.
TEST(SecretsBindings, ApplyPrintsThePageThenTheRefusal) {
  // Apply is a POST to the agent's bindings path with the ":apply" suffix.
  const std::string path = kMaps + ":apply";
  // An error longer than the column can hold, for the truncation below.
  const std::string sixty(60, 'e');
  // Only a string version is shown: "3" renders as 3, while the number 2 renders as "-".
  const std::string rows =
      R"({"agent":"bot","applied":[{"env_name":"DB_URL","secret_name":"db","version":"3",)"
      R"("applied":true},{"env_name":"KEY","secret_name":"api","version":2,"applied":false,)"
      R"("error":")" +
      sixty + R"("}],"note":"revision 5 is rolling"})";
  // The 60-character error is cut to 47 characters followed by an ellipsis.
  const std::string rowsTable =
      "VARIABLE  SECRET  VERSION  APPLIED  ERROR\n"
      "DB_URL    db      3        yes      -\n"
      "KEY       api     -        no       " +
      std::string(47, 'e') + "…\n";
  // A multi-line error with runs of spaces is shown on one line with single spaces, and its page
  // carries an empty top-level error.
  const std::string refusedPage =
      R"({"agent":"bot","applied":[{"env_name":"KEY","secret_name":"api","applied":false,)"
      R"("error":"secret api   version 9\nnot found"}],"error":""})";
  const std::string refusedTable =
      "VARIABLE  SECRET  VERSION  APPLIED  ERROR\n"
      "KEY       api     -        no       secret api version 9 not found\n";
  // The exit status follows from whether an error is expected: 1 with one, 0 without; the request
  // body is always empty.
  auto apply = [&](std::string name, Answer answer, std::string out, std::string err = "",
                   std::vector<std::string> flags = {}) {
    int status = err.empty() ? 0 : 1;
    return CommandCase{.name = std::move(name),
                       .args = with({"secrets", "bindings", "apply", "bot"}, flags),
                       .env = kScoped,
                       .routes = {route("POST", path).answer(std::move(answer))},
                       .out = std::move(out),
                       .err = std::move(err),
                       .status = status,
                       .requests = {req("POST", path, "").query("")}};
  };
  // JSON answers carry a Content-Type header, which the non-JSON cases below leave out.
  auto json = [](int status, std::string body) {
    return Answer{.status = status,
                  .body = std::move(body),
                  .headers = {{"Content-Type", "application/json"}}};
  };
  // Traces: a note follows the table after a blank line; an empty page prints its note or else the
  // no-bindings line; a 424 page is rendered first, then its own error or a generic one if that is
  // empty; json mode prints the page raw before the error; other refusals and a non-JSON 424 print
  // the status and body verbatim; an empty 200 fails with EOF.
  expectCases({
      apply("applied rows and a note", json(200, rows), rowsTable + "\nrevision 5 is rolling\n"),
      apply("no bindings, a note", json(200, R"({"applied":[],"note":"nothing bound"})"),
            "nothing bound\n"),
      apply("no bindings, no note", json(200, R"({"agent":"bot"})"),
            "this agent has no bindings, so nothing changed\n"),
      apply("424 page without its own error", json(424, refusedPage), refusedTable,
            "Error: nothing was applied: at least one binding could not be read (see the ERROR "
            "column)\n"),
      apply("424 page with an error",
            json(424, R"({"applied":[],"error":"binding KEY: secret api is gone"})"),
            "this agent has no bindings, so nothing changed\n",
            "Error: binding KEY: secret api is gone\n"),
      apply("424 page in json mode", json(424, R"({"applied":[],"error":"gone"})"),
            "{\n  \"applied\": [],\n  \"error\": \"gone\"\n}\n", "Error: gone\n", {"-o", "json"}),
      apply("424 that is not JSON", Answer{.status = 424, .body = "upstream said no"}, "",
            "Error: workload-api returned 424: upstream said no\n"),
      apply("another refusal", json(409, R"({"error":"busy"})"), "",
            "Error: workload-api returned 409: {\"error\":\"busy\"}\n"),
      apply("empty success", Answer{.status = 200, .body = ""}, "", "Error: EOF\n"),
  });
}

// ---- The project secret store: put

class SecretsPut : public CommandCases {
 protected:
  // Holds the files that the put cases name by bare file name; every case built below shares this
  // sandbox.
  Sandbox box;
  // Fixtures: text with a carriage return and two trailing line feeds, an empty file, and bytes
  // that must be refused as not UTF-8.
  void SetUp() override {
    writeFile(box.home() + "/pem.txt", "-----BEGIN KEY-----\r\nabc\n\n");
    writeFile(box.home() + "/empty.txt", "");
    // The length is given so the string keeps the bytes after its embedded NUL.
    writeFile(box.home() + "/binary.bin", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
  }
  // Builds a successful write; value is spliced into the expected body as a JSON string literal,
  // so it must already carry its quotes and escapes.
  CommandCase put(std::string name, std::vector<std::string> flags, std::string stdinText,
                  std::string value, StdinMode mode = StdinMode::Pipe) {
    return CommandCase{
        .name = std::move(name),
        .args = with({"secrets", "put", "api-key"}, flags),
        .env = kScoped,
        .routes =
            {route("POST", kStore).json(200, R"({"name":"api-key","version":1,"created":true})")},
        .stdinText = std::move(stdinText),
        .stdinMode = mode,
        .sandbox = &box,
        .out = "created api-key at version 1\n",
        .requests = {req("POST", kStore, jsonBody(R"({"name":"api-key","value":)" + value + "}"))
                         .query("")}};
  }
  // Refusals run with a slug that needs a lookup and expect no request, so each check on the value
  // happens before the project is resolved.
  CommandCase refused(std::string name, std::vector<std::string> flags, std::string stdinText,
                      std::string err, StdinMode mode = StdinMode::Pipe) {
    return CommandCase{.name = std::move(name),
                       .args = with({"secrets", "put", "api-key"}, flags),
                       .env = kUnresolved,
                       .stdinText = std::move(stdinText),
                       .stdinMode = mode,
                       .sandbox = &box,
                       .err = "Error: " + std::move(err) + "\n",
                       .status = 1,
                       .requests = noRequests};
  }
};

TEST_F(SecretsPut, ReadsTheValueFromAFileOrAPipe) {
  expectCases({
      put("a file is taken byte for byte", {"--value-file", "pem.txt"}, "ignored",
          R"("-----BEGIN KEY-----\r\nabc\n\n")"),
      put("a pipe loses one line feed, then one carriage return", {}, "tok-123\r\n",
          R"("tok-123")"),
      put("of two line feeds one stays", {}, "tok\n\n", R"("tok\n")"),
      put("dash reads the pipe the same way", {"--value-file", "-"}, " spaced \n", R"(" spaced ")"),
      put("/dev/stdin reads the pipe byte for byte", {"--value-file", "/dev/stdin"}, "tok\r\n",
          R"("tok\r\n")"),
      put("text that JSON escapes", {}, "<a&b>\t\"q\"", R"("\u003ca\u0026b\u003e\t\"q\"")"),
  });
}

// Without --value-file a terminal or /dev/null means no value given, but with "-" /dev/null is
// read and found empty; a pipe of a single line feed is empty once the line feed is dropped.
TEST_F(SecretsPut, RefusesBeforeTheProjectIsResolved) {
  const std::string noValue =
      "no value given: pipe it in (printf %s \"$TOKEN\" | quorvel secrets put NAME) or pass "
      "--value-file <path>";
  const std::string notText =
      "the value is not valid UTF-8, and a secret is stored as text: encode it first, for "
      "example as base64 (base64 < file | quorvel secrets put NAME), and decode it where it is "
      "read";
  expectCases({
      refused("a terminal", {}, "", noValue, StdinMode::Pty),
      refused("/dev/null", {}, "", noValue, StdinMode::DevNull),
      refused("/dev/null with dash", {"--value-file", "-"}, "",
              "the value read from stdin is empty, and a secret value must not be",
              StdinMode::DevNull),
      refused("an empty file", {"--value-file", "empty.txt"}, "",
              "empty.txt is empty, and a secret value must not be"),
      refused("a missing file", {"--value-file", "nope.txt"}, "",
              "reading --value-file: open nope.txt: No such file or directory"),
      refused("a pipe with a line feed only", {}, "\n",
              "the value read from stdin is empty, and a secret value must not be"),
      refused("an empty pipe", {}, "",
              "the value read from stdin is empty, and a secret value must not be"),
      refused("bytes that are not UTF-8 from a file", {"--value-file", "binary.bin"}, "", notText),
      refused("bytes that are not UTF-8 from a pipe", {}, "s3cr\xe9t\n", notText),
  });
}

// Whatever the reply, the piped value must never appear in the output.
TEST_F(SecretsPut, RendersTheWriteAndNeverShowsTheValue) {
  // These cases check only the printed text, not the requests sent.
  auto render = [&](std::string reply, std::string out) {
    return CommandCase{.args = {"secrets", "put", "api-key"},
                       .env = kScoped,
                       .routes = {route("POST", kStore).json(200, std::move(reply))},
                       .stdinText = "never-shown-value",
                       .out = std::move(out)};
  };
  // Traces: created false prints "rotated" and then the note; a missing name prints "-"; a version
  // given as a string, with no created flag, falls back to the sorted key/value table.
  expectCases({
      render(R"({"name":"api-key","version":4,"created":false,"note":"bindings track it"})",
             "rotated api-key at version 4\nbindings track it\n"),
      render(R"({"version":1,"created":true})", "created - at version 1\n"),
      render(R"({"name":"api-key","version":"4"})", "name     api-key\nversion  4\n"),
  });
  // A refusal prints the status and the reply body; the result is kept to search both streams for
  // the value.
  auto r = expectCase(
      {.args = {"secrets", "put", "api-key"},
       .env = kScoped,
       .routes = {route("POST", kStore).json(403, R"({"error":"not a member"})")},
       .stdinText = "never-shown-value",
       .err = HasSubstr("Error: workload-api returned 403: {\"error\":\"not a member\"}"),
       .status = 1});
  // The value must not leak through stdout or stderr, even on an error.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("never-shown-value")));
}

// With "-" and a terminal on stdin the command prompts, turns echo off, and reads until end of
// input.
TEST_F(SecretsPut, DashOnATerminalIsReadWithoutEcho) {
  // The route is registered by hand, since this case drives the process step by step.
  fake.route("POST", kStore).json(200, R"({"name":"api-key","version":2,"created":false})");
  auto p = box.start({"secrets", "put", "api-key", "--value-file", "-"},
                     fakeEnv(fake, {{"VYR_PROJECT", kProject}}), "",
                     RunOptions{.stdinMode = StdinMode::Pty});
  // Echo is checked only once the prompt is on stderr, so the check sees the terminal in the state
  // the prompt uses.
  ASSERT_TRUE(p->readStderrUntil("Secret value: "));
  EXPECT_FALSE(p->ttyEcho());
  // The line feed does not end the value; the body checked below shows it dropped.
  p->writeStdin("typed-value\n");
  p->closeStdin();  // the value ends at the end of input: Ctrl-D
  auto r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "rotated api-key at version 2\n");
  // Echo is back on after a successful exit.
  EXPECT_TRUE(p->ttyEcho());
  // The terminal transcript is searched too, so the value must not be echoed while typed.
  EXPECT_THAT(r.tty + r.out + r.err, Not(HasSubstr("typed-value")));
  // Exactly one write reaches the server, carrying the typed value.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, jsonBody(R"({"name":"api-key","value":"typed-value"})"));
}

// Each way out of the prompt, by signal or by end of input, must leave echo on and send nothing.
TEST_F(SecretsPut, EveryWayOutOfTheTerminalPromptRestoresEcho) {
  struct Way {
    const char* name;
    int signal;  // 0: end of input instead
    // Expected exit status: 130 for either signal, 1 for end of input.
    int status;
    std::string err;
  } ways[] = {
      {"interrupt", SIGINT, 130, ""},
      {"termination", SIGTERM, 130, ""},
      {"end of input", 0, 1, "Error: reading the value from stdin: reading password: EOF\n"},
  };
  // Each way starts its own process; the server is shared, so the empty request list checked at
  // the end covers every way up to that point.
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    auto p = box.start({"secrets", "put", "api-key", "--value-file", "-"},
                       fakeEnv(fake, {{"VYR_PROJECT", kProject}}), "",
                       RunOptions{.stdinMode = StdinMode::Pty});
    ASSERT_TRUE(p->readStderrUntil("Secret value: "));
    EXPECT_FALSE(p->ttyEcho());
    // A signal arrives while the prompt waits; otherwise stdin is closed with nothing typed.
    if (w.signal != 0) {
      p->signal(w.signal);
    } else {
      p->closeStdin();
    }
    auto r = p->wait();
    EXPECT_EQ(r.status, w.status) << r;
    EXPECT_TRUE(p->ttyEcho());
    // Only end of input has its stderr checked: the hint, the prompt, the line feed printed after
    // it, and then the error.
    if (!w.err.empty()) {
      EXPECT_EQ(r.err,
                "The value is not shown as you type or paste it; end it with Ctrl-D on an empty "
                "line.\nSecret value: \n" +
                    w.err);
    }
    EXPECT_TRUE(fake.requests().empty());
  }
}

// ---- The project secret store: reading it

TEST(SecretsStore, ListRestartsWhenTheFirstPageHasANextToken) {
  // This first page has a next_page_token, so the listing starts over from the first page and only
  // then follows the token.
  const std::string firstPage =
      R"({"secrets":[{"name":"a","current_version":2,"updated_at":"2026-01-02T03:04:05Z"}],)"
      R"("path_prefix":"tenants/acme/","next_page_token":"t2"})";
  // What the restarted listing gets for its first page: another prefix, which is not shown.
  const std::string againFirst =
      R"({"secrets":[{"name":"a","current_version":3}],"path_prefix":"elsewhere/",)"
      R"("next_page_token":"t2"})";
  // An empty token ends the listing.
  const std::string secondPage = R"({"secrets":[{"name":"b"}],"next_page_token":""})";
  // Traces: the restart takes the second answer for the first page, so a shows version 3 while the
  // prefix stays the first one; b without a version prints 0 and a missing updated_at "-"; a value
  // without a time is shown as given; the prefix is printed even for an empty list; json mode
  // makes no restart and prints the raw entries, and --json acts as -o json.
  expectCases({
      {.name = "two pages, three requests",
       .args = {"secrets", "list"},
       .env = kScoped,
       .routes = {route("GET", kStore).query("").json(200, firstPage).json(200, againFirst),
                  route("GET", kStore).query("page_token=t2").json(200, secondPage)},
       .out = "NAME  VERSION  UPDATED\n"
              "a     3        -\n"
              "b     0        -\n"
              "\nstore path prefix: tenants/acme/\n",
       .requests = {req("GET", kStore).query(""), req("GET", kStore).query(""),
                    req("GET", kStore).query("page_token=t2")}},
      {.name = "one page, one request",
       .args = {"secrets", "list"},
       .env = kScoped,
       .routes =
           {route("GET", kStore)
                .json(
                    200,
                    R"({"secrets":[{"name":"a","current_version":2,"updated_at":"2026-01-02"}]})")},
       .out = "NAME  VERSION  UPDATED\na     2        2026-01-02\n",
       .requests = {req("GET", kStore).query("")}},
      {.name = "none",
       .args = {"secrets", "list"},
       .env = kScoped,
       .routes = {route("GET", kStore).json(200, R"({"secrets":[],"path_prefix":"t/"})")},
       .out = "no project secrets\n\nstore path prefix: t/\n"},
      {.name = "none in json",
       .args = {"secrets", "list", "-o", "json"},
       .env = kScoped,
       .routes = {route("GET", kStore).json(200, R"({"path_prefix":"t/"})")},
       .out = "[]\n"},
      {.name = "two pages in json",
       .args = {"secrets", "list", "--json"},
       .env = kScoped,
       .routes = {route("GET", kStore).query("").json(200, firstPage),
                  route("GET", kStore).query("page_token=t2").json(200, secondPage)},
       .out =
           R"([{"name":"a","current_version":2,"updated_at":"2026-01-02T03:04:05Z"},{"name":"b"}])"
           "\n"},
  });
}

// Show prints a sorted key/value table, with an empty bindings list as "-"; in versions, CURRENT
// marks the row equal to current_version, an empty created_at and a missing destroyed flag print
// "-" and no, and a null list prints "no versions".
TEST(SecretsStore, ShowAndVersions) {
  expectCases({
      {.args = {"secrets", "show", "api-key"},
       .env = kScoped,
       .routes = {route("GET", kStore + "/api-key")
                      .json(200, R"({"name":"api-key","current_version":2,"bindings":[]})")},
       .out = "bindings         -\ncurrent_version  2\nname             api-key\n",
       .requests = {req("GET", kStore + "/api-key").query("")}},
      {.args = {"secrets", "versions", "api-key"},
       .env = kScoped,
       .routes = {route("GET", kStore + "/api-key/versions")
                      .json(200, R"({"name":"api-key","current_version":2,"versions":[)"
                                 R"({"version":1,"created_at":"2026-01-01","destroyed":true},)"
                                 R"({"version":2,"created_at":""}]})")},
       .out = "VERSION  CREATED     CURRENT  DESTROYED\n"
              "1        2026-01-01  no       yes\n"
              "2        -           yes      no\n",
       .requests = {req("GET", kStore + "/api-key/versions").query("")}},
      {.args = {"secrets", "versions", "api-key"},
       .env = kScoped,
       .routes = {route("GET", kStore + "/api-key/versions").json(200, R"({"versions":null})")},
       .out = "no versions\n"},
      {.args = {"secrets", "versions", "api-key", "-o", "json"},
       .env = kScoped,
       .routes = {route("GET", kStore + "/api-key/versions")
                      .json(200, R"({"name":"api-key","versions":[]})")},
       .out = "{\n  \"name\": \"api-key\",\n  \"versions\": []\n}\n"},
  });
}

// Reveal is the one command here that prints a secret value.
TEST(SecretsStore, RevealBodiesAndTheValueShownOnlyHere) {
  // Reveal is a POST to the secret's path with the ":reveal" suffix.
  const std::string path = kStore + "/api-key:reveal";
  auto reveal = [&](std::vector<std::string> flags, std::string body, std::string reply,
                    std::string out) {
    return CommandCase{.args = with({"secrets", "reveal", "api-key"}, flags),
                       .env = kScoped,
                       .routes = {route("POST", path).json(200, std::move(reply))},
                       .out = std::move(out),
                       .requests = {req("POST", path, jsonBody(body)).query("")}};
  };
  // The value's line feed is printed as is, between blank lines, with the note after it.
  const std::string full =
      R"({"name":"api-key","version":3,"value":"s3cr3t\nline2","note":"audited as row 81"})";
  // Traces: flags go into the body only when given, so an empty --reason and --version 0 are both
  // sent; a reply version of 0 or -1 prints the "could not confirm" line; a reply without a value
  // falls back to the key/value table; json prints the reply.
  expectCases({
      reveal({}, "{}", full,
             "secret:  api-key\nversion: 3\n\ns3cr3t\nline2\n\naudited as row 81\n"),
      reveal({"--reason", ""}, R"({"reason":""})", R"({"value":"v","version":0})",
             "secret:  -\nversion: current (the server could not confirm the number)\n\nv\n\n"),
      reveal({"--version", "0"}, R"({"version":0})", R"({"value":"v","version":-1})",
             "secret:  -\nversion: current (the server could not confirm the number)\n\nv\n\n"),
      reveal({"--reason", "incident 12", "--version", "2"},
             R"({"version":2,"reason":"incident 12"})", R"({"name":"api-key","version":2})",
             "name     api-key\nversion  2\n"),
      reveal({"-o", "json"}, "{}", R"({"value":"v"})", "{\n  \"value\": \"v\"\n}\n"),
  });
}

// Table, json and yaml all print the same warning line after a 204 with an empty body.
TEST(SecretsStore, DeletePrintsItsLineInEveryMode) {
  for (const char* format : {"table", "json", "yaml"}) {
    expectCase({.name = format,
                .args = {"secrets", "delete", "api-key", "-o", format},
                .env = kScoped,
                .routes = {route("DELETE", kStore + "/api-key").reply(204, "")},
                .out = "deleted project secret api-key - every version is destroyed, and this "
                       "is not recoverable\n",
                .requests = {req("DELETE", kStore + "/api-key", "").query("")}});
  }
}

// Without --secret the token covers the store path, with it the secret's own path; --ttl-seconds
// is sent whenever given, 0 included, and otherwise the body stays empty.
TEST(SecretsStore, IssueTokenPathsBodiesAndView) {
  auto issue = [&](std::vector<std::string> flags, std::string path, std::string body,
                   std::string reply, std::string out) {
    return CommandCase{.args = with({"secrets", "issue-token"}, flags),
                       .env = kScoped,
                       .routes = {route("POST", path).json(200, std::move(reply))},
                       .out = std::move(out),
                       .requests = {req("POST", path, jsonBody(body)).query("")}};
  };
  // Traces: the token is printed between blank lines, then the expiry and the read address and
  // path, "-" when missing, then any note; a reply without a token falls back to the sorted
  // key/value table.
  expectCases({
      issue({}, kStore + ":issue-token", "{}",
            R"({"token":"rt-abc","ttl_seconds":300,"read":{"addr":"http://store:8200",)"
            R"("path":"tenants/acme/"},"note":"read-only"})",
            "\nrt-abc\n\nexpires in: 300s\nread addr:  http://store:8200\n"
            "read path:  tenants/acme/\nread-only\n"),
      issue({"--secret", "api-key", "--ttl-seconds", "60"}, kStore + "/api-key:issue-token",
            R"({"ttl_seconds":60})", R"({"token":"rt-1","ttl_seconds":60})",
            "\nrt-1\n\nexpires in: 60s\nread addr:  -\nread path:  -\n"),
      issue({"--ttl-seconds", "0"}, kStore + ":issue-token", R"({"ttl_seconds":0})",
            R"({"ttl_seconds":0,"note":"refused"})", "note         refused\nttl_seconds  0\n"),
  });
}

}  // namespace
}  // namespace quorvel::e2e
