// The everyday verbs on deployed agents: list, status, invoke, logs, delete, memorize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class AgentVerbs : public CommandCases {
 protected:
  Sandbox box;
};

// --- list ---------------------------------------------------------------------------------

TEST_F(AgentVerbs, ListFollowsPagesAndShowsPrivateWithoutExternalAddress) {
  const std::vector<CaseRoute> pages = {
      route("GET", "/v1/agents")
          .query("")
          .json(
              200,
              R"({"agents":[{"name":"alpha","state":"ready","external_url":"https://a.x/?q=<1>&r"},
                               {"name":"beta-long-name","state":"building","url":"http://in",
                                "public_url":"https://b.x"}],
                    "next_page_token":"t 2"})"),
      route("GET", "/v1/agents")
          .query("page_token=t+2")
          .json(200, R"({"agents":[{"state":"failed"},{"name":"γδ","state":""}],
                    "next_page_token":"t 2"})"),
  };
  expectCases({
      {.name = "the repeated token ends the walk",
       .args = {"list"},
       .routes = pages,
       .out = "NAME            STATE     URL\n"
              "alpha           ready     https://a.x/?q=<1>&r\n"
              "beta-long-name  building  private\n"
              "                failed    private\n"
              "γδ                        private\n",
       .requests = {req("GET", "/v1/agents").query(""),
                    req("GET", "/v1/agents").query("page_token=t+2")}},
      {.args = {"list", "-o", "json"},
       .routes = pages,
       .out = AllOf(HasSubstr("\"external_url\": \"https://a.x/?q=\\u003c1\\u003e\\u0026r\"\n"),
                    HasSubstr("\"name\": \"γδ\",\n")),
       .also =
           [](const CaseRun& run) {
             auto j = nlohmann::ordered_json::parse(run.result.out);
             ASSERT_EQ(j.size(), 4u);
             EXPECT_EQ(j[1].dump(), R"({"name":"beta-long-name","state":"building","ready":false,)"
                                    R"("url":"http://in","public_url":"https://b.x"})");
             EXPECT_EQ(j[2].dump(), R"({"name":"","state":"failed","ready":false})");
           }},
  });
}

TEST_F(AgentVerbs, ListThatFailsOnALaterPagePrintsNoPartialList) {
  const std::vector<CaseRoute> pages = {
      route("GET", "/v1/agents")
          .query("")
          .json(200, R"({"agents":[{"name":"alpha","state":"ready"}],"next_page_token":"p2"})"),
      route("GET", "/v1/agents")
          .query("page_token=p2")
          .json(200, R"({"agents":[{"name":"beta","ready":"yes"}]})"),
  };
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"},
                                               {"list", "-o", "json"},
                                               {"list", "--json"},
                                               {"list", "-o", "yaml"}}) {
    expectCase({.args = args,
                .routes = pages,
                .err = "Error: json: cannot unmarshal array into a value of type AgentList\n",
                .status = 1});
  }
}

// The next page is fetched while a page is still being read: the first
// failure in page order is still the command's error, whatever the page
// fetched early holds, and nothing is printed.
TEST_F(AgentVerbs, ListFailsWithTheFirstFailingPageInOrder) {
  auto pages = [](std::string second) {
    return std::vector<CaseRoute>{
        route("GET", "/v1/agents")
            .query("")
            .json(200, R"({"agents":[{"name":"alpha"}],"next_page_token":"p2"})"),
        route("GET", "/v1/agents").query("page_token=p2").json(200, second),
        route("GET", "/v1/agents").query("page_token=p3").json(502, "bad gateway"),
    };
  };
  const auto badSecond =
      pages(R"({"agents":[{"name":"beta","ready":"yes"}],"next_page_token":"p3"})");
  const std::string unmarshal =
      "Error: json: cannot unmarshal array into a value of type AgentList\n";
  expectCases({
      {.args = {"list"}, .routes = badSecond, .err = unmarshal, .status = 1},
      {.args = {"list", "-o", "json"}, .routes = badSecond, .err = unmarshal, .status = 1},
      {.name = "a page that reads well but whose successor fails: that failure stands",
       .args = {"list"},
       .routes = pages(R"({"agents":[{"name":"beta"}],"next_page_token":"p3"})"),
       .err = "Error: workload-api returned 502: bad gateway\n",
       .status = 1},
  });
}

TEST_F(AgentVerbs, ListWithNoAgents) {
  const CaseRoute none = route("GET", "/v1/agents").json(200, R"({"agents":[]})");
  expectCases({
      {.args = {"list"}, .routes = {none}, .out = "no agents deployed\n"},
      {.args = {"list", "-o", "json"}, .routes = {none}, .out = "null\n"},
      {.args = {"list", "--json"}, .routes = {none}, .out = "null\n"},
      {.args = {"list", "-o", "yaml"}, .routes = {none}, .out = "null\n"},
  });
}

TEST_F(AgentVerbs, ListRefusesArguments) {
  expectCase({.args = {"list", "extra"},
              .err = StartsWith("Error: "),
              .status = 1,
              .requests = noRequests});
}

// --- status ---------------------------------------------------------------------------------

TEST_F(AgentVerbs, StatusPrintsEveryFieldInTableAndOnlySetOnesInJson) {
  const CaseRoute agent =
      route("GET", "/v1/agents/my%20agent")
          .json(200, R"({"name":"my agent","state":"ready","ready":true,"extra":1})");
  expectCases({
      {.args = {"status", "my agent"},
       .routes = {agent},
       .out = "name          my agent\n"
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
              "runtime       \n"},
      {.args = {"status", "my agent", "-o", "json"},
       .routes = {agent},
       .out = "{\n  \"name\": \"my agent\",\n  \"state\": \"ready\",\n  \"ready\": true\n}\n"},
  });
}

TEST_F(AgentVerbs, StatusOfMissingAgentFails) {
  expectCase({.args = {"status", "a/b"},
              .routes = {route("GET", "/v1/agents/a%2Fb").json(404, R"({"error":"not found"})")},
              .err = "Error: workload-api returned 404: {\"error\":\"not found\"}\n",
              .status = 1});
}

// --- invoke ---------------------------------------------------------------------------------

TEST_F(AgentVerbs, InvokeSendsOnlyWhatWasGiven) {
  const std::string path = "/v1/agents/bot/invoke";
  const CaseRoute ok = route("POST", path).json(200, R"({"session_id":"","output":"ok"})");
  auto sent = [&](std::string body) {
    return req("POST", path, jsonBody(body)).header("Content-Type", "application/json");
  };
  // No session line for an empty session id.
  expectCases({
      {.args = {"invoke", "bot", "hi <there>"},
       .routes = {ok},
       .out = "ok\n",
       .requests = {sent(R"({"message":"hi \u003cthere\u003e"})")}},
      {.args = {"invoke", "bot", "hi <there>", "--memorize"},
       .routes = {ok},
       .out = "ok\n",
       .requests = {sent(R"({"message":"hi \u003cthere\u003e","memorize":true})")}},
      {.args = {"invoke", "bot", "hi <there>", "--session", "  "},
       .routes = {ok},
       .out = "ok\n",
       .requests = {sent(R"({"session_id":"  ","message":"hi \u003cthere\u003e"})")}},
  });
}

TEST_F(AgentVerbs, InvokePrintsReplySessionAndToolCalls) {
  const CaseRoute reply =
      route("POST", "/v1/agents/bot/invoke")
          .json(200, R"({"session_id":"s-1","output":"Paris.\nAnything else?","reasoning":"secret",
                    "tool_calls":[{"name":"search","summary":"looked up capitals","args":{"q":1}},
                                  {"name":"calc","args":{"b":2,"a":1},"result":[3]},
                                  {"name":"noop"}]})");
  expectCases({
      {.args = {"invoke", "bot", "capital of France?"},
       .routes = {reply},
       .out = "Paris.\nAnything else?\n"
              "(session: s-1)\n"
              "  tool_call: search looked up capitals\n"
              "  tool_call: calc({\"a\":1,\"b\":2}) -> [3]\n"
              "  tool_call: noop() -> \n"},
      {.args = {"invoke", "bot", "q", "-o", "json"},
       .routes = {reply},
       .out = "{\n  \"response\": \"Paris.\\nAnything else?\",\n  \"session_id\": \"s-1\",\n"
              "  \"tool_calls\": [\n    \"search\",\n    \"calc\",\n    \"noop\"\n  ]\n}\n"},
      {.name = "JSON has an empty tool list",
       .args = {"invoke", "bot", "q", "--json"},
       .routes = {route("POST", "/v1/agents/bot/invoke")
                      .json(200, R"({"session_id":"s","output":"hi"})")},
       .out = "{\"response\":\"hi\",\"session_id\":\"s\",\"tool_calls\":[]}\n"},
  });
}

TEST_F(AgentVerbs, InvokeFailures) {
  expectCases({
      {.args = {"invoke", "bot", "q"},
       .routes = {route("POST", "/v1/agents/bot/invoke").reply(200, "")},
       .err = "Error: EOF\n",
       .status = 1},
      {.args = {"invoke", "bot", "q"},
       .routes = {route("POST", "/v1/agents/bot/invoke").reply(502, "bad gateway")},
       .err = "Error: workload-api returned 502: bad gateway\n",
       .status = 1},
  });
}

// --- logs -----------------------------------------------------------------------------------

TEST_F(AgentVerbs, LogsPrintsTheBodyExactlyInEveryMode) {
  const CaseRoute logs = route("GET", "/v1/agents/bot/logs").reply(200, "one\ntwo without newline");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"logs", "bot"}, {"logs", "bot", "-o", "json"}}) {
    expectCase({.args = args,
                .routes = {logs},
                .out = "one\ntwo without newline",
                .requests = {req("GET", "/v1/agents/bot/logs").query("")}});
  }
}

TEST_F(AgentVerbs, LogsFollowAndHistoryExcludeEachOther) {
  expectCase({.args = {"logs", "bot", "-f", "--history"},
              .err = "Error: --follow and --history are mutually exclusive: --history reads "
                     "persisted logs, --follow tails a running instance\n",
              .status = 1,
              .requests = noRequests});
}

TEST_F(AgentVerbs, LogsFollowStreamsLinesAsTheyArrive) {
  fake.route("GET", "/v1/agents/bot/logs")
      .query("follow=true")
      .chunks({{"first line\n", 0}, {"second line\n", 1500}, {"third", 300}});
  auto p = box.start({"logs", "bot", "--follow", "-o", "json"}, fakeEnv(fake));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p->readStdoutUntil("first line\n", 5s)) << p->out();
  // The first line is out while the server still holds the rest back.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_EQ(p->out(), "first line\n");
  EXPECT_TRUE(processAlive(p->pid()));
  RunResult r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "first line\nsecond line\nthird");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].rawQuery, "follow=true");
}

TEST_F(AgentVerbs, LogsFollowRefusedByTheService) {
  expectCase({.args = {"logs", "bot", "-f"},
              .routes = {route("GET", "/v1/agents/bot/logs")
                             .json(409, R"({"error":"no running instance"})")},
              .err = "Error: workload-api returned 409: {\"error\":\"no running instance\"}\n",
              .status = 1});
}

TEST_F(AgentVerbs, LogsHistory) {
  const std::string path = "/v1/agents/bot/logs/history";
  const CaseRoute none =
      route("GET", path)
          .json(200, R"({"agent":"bot","count":0,"lines":[],"note":"retention is 7 days"})");
  expectCases({
      {.args = {"logs", "bot", "--history"},
       .routes = {route("GET", path).json(200, R"({"agent":"bot","count":2,"lines":[
          {"ts":"2024-05-01T10:00:00Z","revision":"r1","pod":"p","stream":"stdout","message":"up"},
          {"ts":"2024-05-01T10:00:01Z","stream":"stderr","message":"warn: x"}]})")},
       .out = "2024-05-01T10:00:00Z  stdout  up\n"
              "2024-05-01T10:00:01Z  stderr  warn: x\n"},
      {.args = {"logs", "bot", "--history"}, .routes = {none}, .out = "no persisted logs\n"},
      {.args = {"logs", "bot", "--history", "--json"},
       .routes = {none},
       .out = "{\"agent\":\"bot\",\"lines\":[],\"count\":0,\"note\":\"retention is 7 days\"}\n"},
  });
}

// --- delete and memorize ----------------------------------------------------------------------

TEST_F(AgentVerbs, DeletePrintsTheFixedLineInEveryMode) {
  expectCases({
      {.args = {"delete", "old one", "-o", "json"},
       .routes = {route("DELETE", "/v1/agents/old%20one").reply(204, "")},
       .out = "deleted old one\n",
       .requests = {req("DELETE", "/v1/agents/old%20one", "").noHeader("Content-Type")}},
      {.args = {"delete", "ghost"},
       .routes = {route("DELETE", "/v1/agents/ghost").json(404, R"({"error":"no such agent"})")},
       .err = "Error: workload-api returned 404: {\"error\":\"no such agent\"}\n",
       .status = 1},
  });
}

TEST_F(AgentVerbs, MemorizeNeedsASessionBeforeAnyRequest) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"memorize", "bot"}, {"memorize", "bot", "--session="}}) {
    // No address at all: the check comes first.
    expectCase({.args = args,
                .env = {{"VYR_API", unset}, {"VYR_TOKEN", unset}},
                .err = "Error: --session is required\n",
                .status = 1});
  }
}

TEST_F(AgentVerbs, MemorizePrintsTheAnswerOrTheFixedSentence) {
  const std::string path = "/v1/agents/bot/sessions/s%201/memorize";
  expectCases({
      {.args = {"memorize", "bot", "--session", "s 1", "-o", "json"},
       .routes = {route("POST", path).reply(200, " \n\t")},
       .out = "memorized session s 1 for bot\n",
       .requests = {req("POST", path, "").noHeader("Content-Type")}},
      {.args = {"memorize", "bot", "--session", "s 1"},
       .routes = {route("POST", path).reply(200, "  stored 3 facts\n")},
       .out = "stored 3 facts\n"},
  });
}

TEST_F(AgentVerbs, MemorizeRefusedByPolicy) {
  expectCase({.args = {"memorize", "bot", "--session", "s"},
              .routes = {route("POST", "/v1/agents/bot/sessions/s/memorize")
                             .json(409, R"({"error":"memory policy is off"})")},
              .err = "Error: workload-api returned 409: {\"error\":\"memory policy is off\"}\n",
              .status = 1});
}

}  // namespace
}  // namespace quorvel::e2e
