// `audit`: one page of a project's audit trail, run as the real binary against the fake
// platform.
#include <gmock/gmock.h>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;

// Runs the audit command against routes on the fake platform and checks three things: the query it
// sends, the table or JSON it prints, and the continuation hint it writes to stderr. Each case
// goes through expectCase or expectCases from CommandCases, which compare the printed output, exit
// status and recorded requests. kEnv selects the project through VYR_PROJECT, so every request
// goes to kAudit.
const std::string kProject = "7c1d2e3f-0000-4000-8000-00000000abcd";
const std::string kAudit = "/v1/projects/" + kProject + "/audit";
const Env kEnv = {{"VYR_PROJECT", kProject}};

class AuditE2E : public CommandCases {};

// `limit` and `page_token` travel only when given, in sorted order, and no
// "?" at all without them; a limit outside 1-200 is refused first.
TEST_F(AuditE2E, QueryParameters) {
  // One route serves every query case, and its empty entries list yields the "no audit entries"
  // line.
  const auto page = route("GET", kAudit).json(200, R"({"entries":[]})");
  struct Case {
    std::vector<std::string> flags;
    std::string query;
  } cases[] = {
      {{}, ""},
      {{"--page-token", ""}, ""},
      {{"--limit", "1"}, "limit=1"},
      {{"--limit", "200", "--page-token", "a b/c"}, "limit=200&page_token=a+b%2Fc"},
      {{"--page-token", "t"}, "page_token=t"},
  };
  // An empty --page-token sends nothing, just as if it were left out. "a b/c" is form-encoded,
  // with + for the space and %2F for the slash.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"audit"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    expectCase({.args = args,
                .env = kEnv,
                .routes = {page},
                .out = "no audit entries\n",
                .requests = {req("GET", kAudit).query(c.query)}});
  }
  // 0, 201 and -1 all fall outside 1 to 200, and each fails with status 1 before any request is
  // sent.
  for (const char* limit : {"0", "201", "-1"}) {
    expectCase({.args = {"audit", "--limit", limit},
                .err = "Error: --limit must be between 1 and 200\n",
                .status = 1,
                .requests = noRequests});
  }
}

TEST_F(AuditE2E, OnePageAndTheContinuationHint) {
  // The first time, 12:00:00.999+02:00, prints as 10:00:00Z in UTC with the fraction dropped. A
  // time that does not parse prints as given, and missing fields print as -.
  const std::string entries =
      R"({"entries":[{"ts":"2026-04-01T12:00:00.999+02:00","actor":"a@x.io","action":"agent.deploy","target":"bot"},)"
      R"({"ts":"not a time"},{}],"next_page_token":"older-1"})";
  // The hint goes to stderr, so stdout holds only the table or the JSON.
  const std::string hint = "older entries exist; continue with --page-token older-1\n";
  // With -o json the entries array is printed alone. A null or absent list prints [], while an
  // object where the list belongs is a decoding error with status 1.
  expectCases({
      {.args = {"audit"},
       .env = kEnv,
       .routes = {route("GET", kAudit).json(200, entries)},
       .out = "TIME                  ACTOR   ACTION        TARGET\n"
              "2026-04-01T10:00:00Z  a@x.io  agent.deploy  bot\n"
              "not a time            -       -             -\n"
              "-                     -       -             -\n",
       .err = hint,
       .requests = {req("GET", kAudit)}},
      {.args = {"audit", "-o", "json", "--json"},
       .env = kEnv,
       .routes = {route("GET", kAudit)
                      .json(200, R"({"entries":[{"actor":"a"}],"next_page_token":"older-1"})")},
       .out = "[{\"actor\":\"a\"}]\n",
       .err = hint,
       .requests = {req("GET", kAudit)}},
      {.name = "no entries at all: [] with -o json",
       .args = {"audit", "-o", "json"},
       .env = kEnv,
       .routes = {route("GET", kAudit).json(200, R"({"entries":null})")},
       .out = "[]\n"},
      {.args = {"audit", "-o", "json"},
       .env = kEnv,
       .routes = {route("GET", kAudit).json(200, R"({})")},
       .out = "[]\n"},
      {.args = {"audit"},
       .env = kEnv,
       .routes = {route("GET", kAudit).json(200, R"({"entries":{}})")},
       .err = "Error: decoding audit entries: json: cannot unmarshal object into "
              "auditPage.entries of type list\n",
       .status = 1},
  });
}

}  // namespace
}  // namespace quorvel::e2e
