// The everyday verbs on deployed agents: list, status, invoke, logs, delete, memorize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Each test gets a fresh fake service and sandbox. run() sends every command to that fake through
// the environment built by env(), so the routes a test registers decide what each command sees.
class AgentVerbs : public ::testing::Test {
 protected:
  // Holds the routes a test registers and records each request it receives; tests read these back
  // through requests().
  FakePlatform fake;
  Sandbox box;

  // Supplies the API address and a token for the fake. A test that must show a check happening
  // before any network use calls box.run with an empty environment instead.
  Env env() const { return {{"VYR_API", fake.url()}, {"VYR_TOKEN", "tok"}}; }
  RunResult run(const std::vector<std::string>& args) { return box.run(args, env()); }
};

// --- list ---------------------------------------------------------------------------------

TEST_F(AgentVerbs, ListFollowsPagesAndShowsPrivateWithoutExternalAddress) {
  // The empty query ties this route to the first request, which carries no page token. The first
  // agent's external URL holds characters that JSON output must escape. The second agent has url
  // and public_url but no external_url.
  fake.route("GET", "/v1/agents")
      .query("")
      .json(200,
            R"({"agents":[{"name":"alpha","state":"ready","external_url":"https://a.x/?q=<1>&r"},
                               {"name":"beta-long-name","state":"building","url":"http://in",
                                "public_url":"https://b.x"}],
                    "next_page_token":"t 2"})");
  // The token "t 2" arrives form-encoded as t+2, and this page hands back the same token, so the
  // walk must stop here rather than loop. One agent has no name; another has a non-ASCII name and
  // an empty state.
  fake.route("GET", "/v1/agents")
      .query("page_token=t+2")
      .json(200, R"({"agents":[{"state":"failed"},{"name":"γδ","state":""}],
                    "next_page_token":"t 2"})");
  RunResult r = run({"list"});
  ASSERT_EQ(r.status, 0) << r;
  // Columns are padded to the widest entry plus two spaces, counted in characters. NAME is 14 + 2
  // = 16 wide, so "γδ" (four bytes, two characters) is followed by 24 spaces to reach the URL
  // column at 26. An agent without external_url shows private even when it has other URLs.
  EXPECT_EQ(r.out,
            "NAME            STATE     URL\n"
            "alpha           ready     https://a.x/?q=<1>&r\n"
            "beta-long-name  building  private\n"
            "                failed    private\n"
            "γδ                        private\n");
  EXPECT_EQ(fake.requests().size(), 2u);  // the repeated token ends the walk

  r = run({"list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, HasSubstr("\"external_url\": \"https://a.x/?q=\\u003c1\\u003e\\u0026r\"\n"));
  // Non-ASCII text is written as is, not escaped.
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"γδ\",\n"));
  // ordered_json keeps the key order of the output, so the dump comparisons below also check that
  // order.
  auto j = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(j.size(), 4u);
  // The CLI adds ready:false right after state and carries url and public_url through. Keys the
  // agent lacks stay absent.
  EXPECT_EQ(j[1].dump(),
            R"({"name":"beta-long-name","state":"building","ready":false,"url":"http://in",)"
            R"("public_url":"https://b.x"})");
  // A nameless agent gets an empty name, and no URL keys at all.
  EXPECT_EQ(j[2].dump(), R"({"name":"","state":"failed","ready":false})");
}

// The second page fails to decode because ready holds a string, so the list must fail after a
// first page that read well.
TEST_F(AgentVerbs, ListThatFailsOnALaterPagePrintsNoPartialList) {
  fake.route("GET", "/v1/agents")
      .query("")
      .json(200, R"({"agents":[{"name":"alpha","state":"ready"}],"next_page_token":"p2"})");
  fake.route("GET", "/v1/agents")
      .query("page_token=p2")
      .json(200, R"({"agents":[{"name":"beta","ready":"yes"}]})");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"},
                                               {"list", "-o", "json"},
                                               {"list", "--json"},
                                               {"list", "-o", "yaml"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    // Nothing from the first page reaches standard output in any mode; args.back() names the mode
    // in a failure message.
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(r.err, "Error: json: cannot unmarshal array into a value of type AgentList\n");
  }
}

// The next page is fetched while a page is still being read: the first
// failure in page order is still the command's error, whatever the page
// fetched early holds, and nothing is printed.
TEST_F(AgentVerbs, ListFailsWithTheFirstFailingPageInOrder) {
  // Three pages: page two fails to decode and page three answers 502.
  fake.route("GET", "/v1/agents")
      .query("")
      .json(200, R"({"agents":[{"name":"alpha"}],"next_page_token":"p2"})");
  fake.route("GET", "/v1/agents")
      .query("page_token=p2")
      .json(200, R"({"agents":[{"name":"beta","ready":"yes"}],"next_page_token":"p3"})");
  fake.route("GET", "/v1/agents").query("page_token=p3").json(502, "bad gateway");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"list", "-o", "json"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << args.back();
    // Page two's decode error is reported, although page three, fetched while page two was being
    // read, failed too.
    EXPECT_EQ(r.err, "Error: json: cannot unmarshal array into a value of type AgentList\n");
  }

  // A page that reads well but whose successor fails: that failure stands.
  fake.route("GET", "/v1/agents")
      .query("page_token=p2")
      .json(200, R"({"agents":[{"name":"beta"}],"next_page_token":"p3"})");
  RunResult r = run({"list"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: workload-api returned 502: bad gateway\n");
}

TEST_F(AgentVerbs, ListWithNoAgents) {
  fake.route("GET", "/v1/agents").json(200, R"({"agents":[]})");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"list"}, "no agents deployed\n"},
      {{"list", "-o", "json"}, "null\n"},
      {{"list", "--json"}, "null\n"},
      {{"list", "-o", "yaml"}, "null\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

// The extra argument is refused before any request is made.
TEST_F(AgentVerbs, ListRefusesArguments) {
  RunResult r = run({"list", "extra"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(fake.requests().empty());
}

// --- status ---------------------------------------------------------------------------------

TEST_F(AgentVerbs, StatusPrintsEveryFieldInTableAndOnlySetOnesInJson) {
  // The space in the agent name travels as %20 in the path.
  fake.route("GET", "/v1/agents/my%20agent")
      .json(200, R"({"name":"my agent","state":"ready","ready":true,"extra":1})");
  RunResult r = run({"status", "my agent"});
  ASSERT_EQ(r.status, 0) << r;
  // The table prints a fixed set of thirteen keys, blank when unset. The key column is 14 wide:
  // external_url's 12 characters plus two. The unknown extra field does not appear.
  EXPECT_EQ(r.out,
            "name          my agent\n"
            "framework     \n"
            "state         ready\n"
            "ready         true\n"
            "url           \n"
            "public_url    \n"
            "external_url  \n"
            "image         \n"
            "message       \n"
            "created_at    \n"
            "updated_at    \n"
            "kind          \n"
            "runtime       \n");
  r = run({"status", "my agent", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  // JSON carries only the fields that were set, and drops the unknown extra field here too.
  EXPECT_EQ(r.out, "{\n  \"name\": \"my agent\",\n  \"state\": \"ready\",\n  \"ready\": true\n}\n");
}

TEST_F(AgentVerbs, StatusOfMissingAgentFails) {
  // The slash in the name is sent as %2F, so the name stays one path segment.
  fake.route("GET", "/v1/agents/a%2Fb").json(404, R"({"error":"not found"})");
  RunResult r = run({"status", "a/b"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // A failed call reports the HTTP status followed by the raw response body.
  EXPECT_EQ(r.err, "Error: workload-api returned 404: {\"error\":\"not found\"}\n");
}

// --- invoke ---------------------------------------------------------------------------------

TEST_F(AgentVerbs, InvokeSendsOnlyWhatWasGiven) {
  fake.route("POST", "/v1/agents/bot/invoke").json(200, R"({"session_id":"","output":"ok"})");
  // Expected bodies: memorize appears only with its flag, and a session id is sent as given even
  // when it is only spaces. session_id comes before message, and each body ends with a line feed.
  struct Case {
    std::vector<std::string> extra;
    std::string body;
  } cases[] = {
      {{},
       R"({"message":"hi \u003cthere\u003e"})"
       "\n"},
      {{"--memorize"},
       R"({"message":"hi \u003cthere\u003e","memorize":true})"
       "\n"},
      {{"--session", "  "},
       R"({"session_id":"  ","message":"hi \u003cthere\u003e"})"
       "\n"},
  };
  for (const auto& c : cases) {
    // Clears the recorded requests so each case checks only its own.
    fake.clearRequests();
    std::vector<std::string> args = {"invoke", "bot", "hi <there>"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "ok\n");  // no session line for an empty session id
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  }
}

// The reasoning field is never printed. A tool call shows its summary when it has one, otherwise
// name(args) -> result. Args are re-encoded with sorted keys, so {"b":2,"a":1} becomes
// {"a":1,"b":2}, and missing args and result give "noop() -> ".
TEST_F(AgentVerbs, InvokePrintsReplySessionAndToolCalls) {
  fake.route("POST", "/v1/agents/bot/invoke")
      .json(200, R"({"session_id":"s-1","output":"Paris.\nAnything else?","reasoning":"secret",
                    "tool_calls":[{"name":"search","summary":"looked up capitals","args":{"q":1}},
                                  {"name":"calc","args":{"b":2,"a":1},"result":[3]},
                                  {"name":"noop"}]})");
  RunResult r = run({"invoke", "bot", "capital of France?"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "Paris.\nAnything else?\n"
            "(session: s-1)\n"
            "  tool_call: search looked up capitals\n"
            "  tool_call: calc({\"a\":1,\"b\":2}) -> [3]\n"
            "  tool_call: noop() -> \n");

  // JSON output renames output to response and reduces each tool call to its name.
  r = run({"invoke", "bot", "q", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"response\": \"Paris.\\nAnything else?\",\n  \"session_id\": \"s-1\",\n"
            "  \"tool_calls\": [\n    \"search\",\n    \"calc\",\n    \"noop\"\n  ]\n}\n");
}

TEST_F(AgentVerbs, InvokeJsonHasAnEmptyToolList) {
  fake.route("POST", "/v1/agents/bot/invoke").json(200, R"({"session_id":"s","output":"hi"})");
  RunResult r = run({"invoke", "bot", "q", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  // --json prints compact JSON on one line, and still includes tool_calls as [] when the answer
  // has none.
  EXPECT_EQ(r.out, "{\"response\":\"hi\",\"session_id\":\"s\",\"tool_calls\":[]}\n");
}

TEST_F(AgentVerbs, InvokeFailures) {
  // Replies are served in turn. The first is a 200 with an empty body, which cannot be decoded and
  // gives EOF; the second is a 502.
  fake.route("POST", "/v1/agents/bot/invoke").reply(200, "").reply(502, "bad gateway");
  RunResult r = run({"invoke", "bot", "q"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: EOF\n");
  r = run({"invoke", "bot", "q"});
  EXPECT_EQ(r.err, "Error: workload-api returned 502: bad gateway\n");
}

// --- logs -----------------------------------------------------------------------------------

TEST_F(AgentVerbs, LogsPrintsTheBodyExactlyInEveryMode) {
  // The body has no final line feed; the command must print it byte for byte and add none.
  fake.route("GET", "/v1/agents/bot/logs").reply(200, "one\ntwo without newline");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"logs", "bot"}, {"logs", "bot", "-o", "json"}}) {
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "one\ntwo without newline");
  }
  // Without --follow or --history, the request carries no query at all.
  EXPECT_EQ(fake.requests()[0].rawQuery, "");
}

TEST_F(AgentVerbs, LogsFollowAndHistoryExcludeEachOther) {
  RunResult r = run({"logs", "bot", "-f", "--history"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: --follow and --history are mutually exclusive: --history reads persisted "
            "logs, --follow tails a running instance\n");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentVerbs, LogsFollowStreamsLinesAsTheyArrive) {
  // The later chunks are held back by their delays, so the first line can only show up early if
  // the CLI writes each chunk as it arrives.
  fake.route("GET", "/v1/agents/bot/logs")
      .query("follow=true")
      .chunks({{"first line\n", 0}, {"second line\n", 1500}, {"third", 300}});
  // Started in the background so the test can read its output while the response is still open; -o
  // json does not change what logs prints.
  auto p = box.start({"logs", "bot", "--follow", "-o", "json"}, env());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p->readStdoutUntil("first line\n", 5s)) << p->out();
  // The first line is out while the server still holds the rest back.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_EQ(p->out(), "first line\n");
  EXPECT_TRUE(processAlive(p->pid()));
  RunResult r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  // The whole stream ends up on standard output unchanged, the last chunk without a line feed.
  EXPECT_EQ(r.out, "first line\nsecond line\nthird");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].rawQuery, "follow=true");
}

TEST_F(AgentVerbs, LogsFollowRefusedByTheService) {
  fake.route("GET", "/v1/agents/bot/logs").json(409, R"({"error":"no running instance"})");
  RunResult r = run({"logs", "bot", "-f"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: workload-api returned 409: {\"error\":\"no running instance\"}\n");
}

TEST_F(AgentVerbs, LogsHistory) {
  // Two replies served in turn: two log lines first, then an empty list with a note.
  fake.route("GET", "/v1/agents/bot/logs/history")
      .json(200, R"({"agent":"bot","count":2,"lines":[
          {"ts":"2024-05-01T10:00:00Z","revision":"r1","pod":"p","stream":"stdout","message":"up"},
          {"ts":"2024-05-01T10:00:01Z","stream":"stderr","message":"warn: x"}]})")
      .json(200, R"({"agent":"bot","count":0,"lines":[],"note":"retention is 7 days"})");
  RunResult r = run({"logs", "bot", "--history"});
  ASSERT_EQ(r.status, 0) << r;
  // Each line prints as timestamp, stream and message, separated by two spaces; revision and pod
  // are not shown.
  EXPECT_EQ(r.out,
            "2024-05-01T10:00:00Z  stdout  up\n"
            "2024-05-01T10:00:01Z  stderr  warn: x\n");
  r = run({"logs", "bot", "--history"});
  ASSERT_EQ(r.status, 0) << r;
  // An empty history prints a sentence, and the table does not show the note.
  EXPECT_EQ(r.out, "no persisted logs\n");
  // This third run gets the second reply again. The JSON is re-encoded in the CLI's own key order:
  // agent, lines, count, note.
  r = run({"logs", "bot", "--history", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "{\"agent\":\"bot\",\"lines\":[],\"count\":0,\"note\":\"retention is 7 days\"}\n");
}

// --- delete and memorize ----------------------------------------------------------------------

TEST_F(AgentVerbs, DeletePrintsTheFixedLineInEveryMode) {
  fake.route("DELETE", "/v1/agents/old%20one").reply(204, "");
  RunResult r = run({"delete", "old one", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  // The fixed sentence is printed even when JSON output is asked for.
  EXPECT_EQ(r.out, "deleted old one\n");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // A delete sends no body and, with none, no Content-Type header.
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));

  fake.route("DELETE", "/v1/agents/ghost").json(404, R"({"error":"no such agent"})");
  r = run({"delete", "ghost"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: workload-api returned 404: {\"error\":\"no such agent\"}\n");
}

// An empty --session= counts the same as leaving the flag out.
TEST_F(AgentVerbs, MemorizeNeedsASessionBeforeAnyRequest) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"memorize", "bot"}, {"memorize", "bot", "--session="}}) {
    RunResult r = box.run(args, {});  // no address at all: the check comes first
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: --session is required\n");
  }
}

TEST_F(AgentVerbs, MemorizePrintsTheAnswerOrTheFixedSentence) {
  // The space in the session id travels as %20. The first reply is only whitespace; the second is
  // text padded with spaces and a line feed.
  fake.route("POST", "/v1/agents/bot/sessions/s%201/memorize")
      .reply(200, " \n\t")
      .reply(200, "  stored 3 facts\n");
  RunResult r = run({"memorize", "bot", "--session", "s 1", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  // A whitespace-only answer gives the fixed sentence, also in JSON mode.
  EXPECT_EQ(r.out, "memorized session s 1 for bot\n");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
  r = run({"memorize", "bot", "--session", "s 1"});
  ASSERT_EQ(r.status, 0) << r;
  // A non-blank answer is printed trimmed of its surrounding whitespace.
  EXPECT_EQ(r.out, "stored 3 facts\n");
}

TEST_F(AgentVerbs, MemorizeRefusedByPolicy) {
  fake.route("POST", "/v1/agents/bot/sessions/s/memorize")
      .json(409, R"({"error":"memory policy is off"})");
  RunResult r = run({"memorize", "bot", "--session", "s"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: workload-api returned 409: {\"error\":\"memory policy is off\"}\n");
}

}  // namespace
}  // namespace quorvel::e2e
