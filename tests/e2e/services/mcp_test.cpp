// The mcp group run as the real binary against the fake platform: servers,
// tools (the read-then-write of `tools set`) and versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::StartsWith;

// The project is given as an id, so no lookup request is expected before the call.
const std::string kProject = "0b7c7d3e-1f2a-4c5b-9d6e-7f8091a2b3c4";
// M is the servers collection of kProject; every route and expected request below is built on it.
const std::string M = "/v1/projects/" + kProject + "/mcpservers";

// Every case runs with the project selected by id (no lookup) unless it says otherwise.
class McpE2E : public CommandCases {
 protected:
  // Every case gets the project id in its environment. Tests that need no project, or a different
  // one, call expectCases directly instead.
  void cases(std::vector<CommandCase> cs, Here at = Here::current()) {
    for (auto& c : cs) c.env.emplace("VYR_PROJECT", kProject);
    expectCases(cs, at);
  }
};

// Repeats `s` n times; for n of zero or less the result is empty. It is used to build runs of
// multi-byte characters such as é.
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// ---- Servers -------------------------------------------------------------------------

TEST_F(McpE2E, ListAllPagesDefaultsAndEmpty) {
  const std::string page2 = R"({"name":"web","state":"ready","ready":true,"expose":"apps",)"
                            R"("visibility":"public","tool_count":3,"url":"https://web.apps"})";
  // The first page carries next_page_token "p2", so a second GET is sent with page_token=p2. That
  // page has no token, so the listing stops after exactly two requests.
  const std::vector<CaseRoute> twoPages = {
      route("GET", M).query("").json(200,
                                     R"({"mcpservers":[{"name":"bare"}],"next_page_token":"p2"})"),
      route("GET", M).query("page_token=p2").json(200, R"({"mcpservers":[)" + page2 + "]}"),
  };
  const std::vector<CaseRoute> none = {route("GET", M).json(200, R"({"mcpservers":[]})")};
  // A server with only a name shows state pending, expose internal, "-" for visibility and URL,
  // and 0 tools. --json prints the items of both pages joined into one array, not the per-page
  // wrappers.
  cases({
      {.name = "a server with only a name shows the defaults; the project is in the path only",
       .args = {"mcp", "list"},
       .routes = twoPages,
       .out = "NAME  STATE    EXPOSE    VISIBILITY  TOOLS  URL\n"
              "bare  pending  internal  -           0      -\n"
              "web   ready    apps      public      3      https://web.apps\n",
       .requests = {req("GET", M).query(""), req("GET", M).query("page_token=p2")}},
      {.name = "JSON is the items of every page",
       .args = {"mcp", "list", "--json"},
       .routes = twoPages,
       .out = R"([{"name":"bare"},)" + page2 + "]\n"},
      {.args = {"mcp", "list"}, .routes = none, .out = "no mcp servers\n"},
      {.args = {"mcp", "list", "-o", "json"}, .routes = none, .out = "[]\n"},
  });
}

TEST_F(McpE2E, TheProjectIsResolvedToAnIdForThePath) {
  // expectCases is called directly, so VYR_PROJECT is not forced. The slug "shop" is resolved
  // through /v1/projects to the id p-1, which then appears in the path. The "{}" answer counts as
  // no servers.
  expectCases({
      {.name = "a slug is looked up, and never sent as a parameter",
       .args = {"mcp", "list"},
       .env = {{"VYR_PROJECT", "shop"}},
       .routes = {route("GET", "/v1/projects")
                      .json(200, R"({"projects":[{"id":"p-1","slug":"shop","name":"Shop"}]})"),
                  route("GET", "/v1/projects/p-1/mcpservers").json(200, R"({})")},
       .out = "no mcp servers\n",
       .requests = {req("GET", "/v1/projects").query(""),
                    req("GET", "/v1/projects/p-1/mcpservers").query("")}},
      {.name = "no project",
       .args = {"mcp", "get", "web"},
       .err = StartsWith("Error: this command needs a project: "),
       .status = 1,
       .requests = noRequests},
  });
}

// "web" answers with the server wrapped in "mcp_server" and "flat" answers with it bare. Both must
// render the same in every format, and --json prints the inner object rather than the wrapper.
TEST_F(McpE2E, GetAndCreateTakeTheServerOutOfItsWrapperInEveryMode) {
  const std::string server = R"({"name":"web","state":"building","tool_count":0})";
  const std::vector<CaseRoute> routes = {
      route("GET", M + "/web").json(200, R"({"mcp_server":)" + server + "}"),
      route("GET", M + "/flat").json(200, server),
      route("POST", M).json(201, R"({"mcp_server":)" + server + "}"),
  };
  // Keys are padded to the longest key, "tool_count" (10 characters), plus two spaces, so "name"
  // is followed by eight spaces.
  const std::string table = "name        web\nstate       building\ntool_count  0\n";
  // -o json is indented by two spaces, with one member per line.
  const std::string json =
      "{\n  \"name\": \"web\",\n  \"state\": \"building\",\n  \"tool_count\": 0\n}\n";
  cases({
      {.args = {"mcp", "get", "web"}, .routes = routes, .out = table},
      {.args = {"mcp", "get", "flat"}, .routes = routes, .out = table},
      {.args = {"mcp", "get", "web", "-o", "json"}, .routes = routes, .out = json},
      {.args = {"mcp", "get", "flat", "-o", "json"}, .routes = routes, .out = json},
      {.args = {"mcp", "get", "web", "--json"}, .routes = routes, .out = server + "\n"},
      {.args = {"mcp", "create", "web"}, .routes = routes, .out = table},
      {.args = {"mcp", "create", "web", "-o", "json"}, .routes = routes, .out = json},
      {.args = {"mcp", "create", "web", "-o", "yaml"},
       .routes = routes,
       .out = "name: web\nstate: building\ntool_count: 0\n"},
      {.name = "an empty success answer is no server",
       .args = {"mcp", "get", "web"},
       .routes = {route("GET", M + "/web").reply(200, "")},
       .err = "Error: EOF\n",
       .status = 1},
  });
}

// "expose" is always in the body: an empty string without the flag, and "apps" when --expose is
// given bare. The name is sent untrimmed.
TEST_F(McpE2E, CreateSendsNameAndExposeAlways) {
  const std::vector<CaseRoute> routes = {route("POST", M).json(201, R"({"name":"x"})")};
  cases({
      {.args = {"mcp", "create", "web"},
       .routes = routes,
       .out = "name  x\n",
       .requests = {req("POST", M, jsonBody(R"({"name":"web","expose":""})")).query("")}},
      {.args = {"mcp", "create", "web", "--expose"},
       .routes = routes,
       .out = "name  x\n",
       .requests = {req("POST", M, jsonBody(R"({"name":"web","expose":"apps"})"))}},
      {.name = "the name as typed",
       .args = {"mcp", "create", " my web "},
       .routes = routes,
       .out = "name  x\n",
       .requests = {req("POST", M, jsonBody(R"({"name":" my web ","expose":""})"))}},
  });
}

TEST_F(McpE2E, DeletionsPrintTheirLineInEveryFormat) {
  std::vector<CommandCase> cs;
  // The delete line is the same whatever the -o format. The space in "my web" is escaped as %20,
  // and the "/" in tool "a/b" as %2F, so it stays one path segment.
  for (std::string format : {"table", "json", "yaml"}) {
    cs.push_back({.args = {"mcp", "delete", "my web", "-o", format},
                  .routes = {route("DELETE", M + "/my%20web").reply(204, "")},
                  .out = "deleted my web\n",
                  .requests = {req("DELETE", M + "/my%20web", "")}});
    // A 200 answer with a body that is not JSON still counts as success, because only a status of
    // 400 or more is an error.
    cs.push_back({.name = "tools delete, " + format + ", any answer below 400",
                  .args = {"mcp", "tools", "delete", "web", "a/b", "-o", format},
                  .routes = {route("DELETE", M + "/web/tools/a%2Fb").reply(200, "not json")},
                  .out = "deleted tool a/b from web; the server is rebuilding without it\n",
                  .requests = {req("DELETE", M + "/web/tools/a%2Fb", "")}});
  }
  // A 404 is reported with its status and the raw error body, and the exit status is 1.
  cs.push_back({.args = {"mcp", "delete", "gone"},
                .routes = {route("DELETE", M + "/gone").json(404, R"({"error":"not found"})")},
                .err = "Error: workload-api returned 404: {\"error\":\"not found\"}\n",
                .status = 1});
  cases(cs);
}

// ---- Tools ---------------------------------------------------------------------------

TEST_F(McpE2E, ToolsListCellsAndEmpty) {
  // Handler line counts ignore blank lines. "def a():\n    pass\n" counts 2 lines, "x = 1\n\n\n"
  // counts 1, and "\n\n" shows "-". Descriptions are squeezed onto one line and cut by code
  // points: 61 characters become 59 plus "…", exactly 60 fit, and 61 é become 59 é plus "…".
  const std::string tools =
      R"({"tools":[)"
      R"({"name":"a","handler":"def a():\n    pass\n","description":"  one \n\t two  "},)"
      R"({"name":"b","handler":"\n\n","description":""},)"
      R"({"name":"c","handler":"x = 1\n\n\n","description":")" +
      std::string(59, 'x') + "yz" + R"("},)" +
      R"({"name":"d","handler":"1\n2\n3\n","description":")" + std::string(60, 'e') + R"("},)" +
      R"({"name":"","description":")" + times("\u00e9", 61) + R"("}]})";
  // "tools": null is treated as an empty list, for both the table message and the "[]" of -o json.
  const std::vector<CaseRoute> empty = {
      route("GET", M + "/empty/tools").json(200, R"({"tools":null})")};
  cases({
      {.name = "handler line counts; descriptions on one line, cut at 60 code points",
       .args = {"mcp", "tools", "list", "web"},
       .routes = {route("GET", M + "/web/tools").json(200, tools)},
       .out = "NAME  HANDLER  DESCRIPTION\n"
              "a     2 lines  one two\n"
              "b     -        -\n"
              "c     1 line   " +
              std::string(59, 'x') + "\u2026\n" + "d     3 lines  " + std::string(60, 'e') + "\n" +
              "      -        " + times("\u00e9", 59) + "\u2026\n"},
      {.args = {"mcp", "tools", "list", "empty"},
       .routes = empty,
       .out = "no tools published on this server\n"},
      {.args = {"mcp", "tools", "list", "empty", "-o", "json"}, .routes = empty, .out = "[]\n"},
  });
}

// Any field not passed is filled from the stored tool, found by paging the whole listing. The
// match is case-sensitive, so "T" on the first page is not "t".
TEST_F(McpE2E, ToolsSetKeepsTheFieldsNotGiven) {
  // The stored tool "t" is on the second page of the listing; "T" is another tool.
  const std::vector<CaseRoute> routes = {
      route("GET", M + "/web/tools")
          .query("")
          .json(200, R"({"tools":[{"name":"T","description":"other"}],"next_page_token":"n"})"),
      route("GET", M + "/web/tools")
          .query("page_token=n")
          .json(200, R"({"tools":[{"name":"t","handler":"old","description":" stored ",)"
                     R"("schema":{"type" : "object"},"credential_keys":["K2","K1"]}]})"),
      route("PUT", M + "/web/tools/t").json(202, R"({"build_id":"b-9"})"),
      route("PUT", M + "/web/tools/new").json(202, R"({"build_id":"b-1"})"),
  };
  // Every call passes --handler h, since the handler is required; extra flags are appended after
  // it.
  auto set = [](std::string tool, std::vector<std::string> flags) {
    std::vector<std::string> args = {"mcp", "tools", "set", "web", tool, "--handler", "h"};
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  };
  const ExpectedRequest page1 = req("GET", M + "/web/tools").query("");
  const ExpectedRequest page2 = req("GET", M + "/web/tools").query("page_token=n");
  const std::string putT = M + "/web/tools/t";
  // When all four fields are given, no listing is read. The description is trimmed (" d " becomes
  // "d"), the schema is compacted, and each key is trimmed, with duplicates kept and "B,C" not
  // split at the comma. With nothing given, the stored values are kept as stored: " stored " stays
  // untrimmed, the schema is compacted, and K2,K1 keep their order.
  cases({
      {.name = "every field given: the PUT alone",
       .args = set("t", {"--description", " d ", "--schema", R"([ 1, "a" ])", "--credential-key",
                         " A ", "--credential-key", "B,C", "--credential-key", "A"}),
       .routes = routes,
       .out = "build_id  b-9\n",
       .requests = {req("PUT", putT,
                        jsonBody(R"({"handler":"h","description":"d","schema":[1,"a"],)"
                                 R"("credentialKeys":["A","B,C","A"]})"))}},
      {.name = "nothing given: every stored field kept, the keys in their order",
       .args = set("t", {}),
       .routes = routes,
       .out = "build_id  b-9\n",
       .requests = {page1, page2,
                    req("PUT", putT,
                        jsonBody(R"({"handler":"h","description":" stored ",)"
                                 R"("schema":{"type":"object"},"credentialKeys":["K2","K1"]})"))}},
      {.name = "given empty: cleared, not refilled",
       .args = set("t", {"--description", "  ", "--credential-key="}),
       .routes = routes,
       .out = "build_id  b-9\n",
       .requests = {page1, page2,
                    req("PUT", putT, jsonBody(R"({"handler":"h","schema":{"type":"object"}})"))}},
      {.name = "blank keys clear the keys; an empty object is a schema",
       .args = set("t", {"--credential-key", " ", "--credential-key", "", "--schema", "{}"}),
       .routes = routes,
       .out = "build_id  b-9\n",
       .requests = {page1, page2,
                    req("PUT", putT,
                        jsonBody(R"({"handler":"h","description":" stored ","schema":{}})"))}},
      {.name = "a new tool is sent as given",
       .args = set("new", {"--description", "fresh"}),
       .routes = routes,
       .out = "build_id  b-1\n",
       .requests = {page1, page2,
                    req("PUT", M + "/web/tools/new",
                        jsonBody(R"({"handler":"h","description":"fresh"})"))}},
      {.name = "JSON is the reply as it came",
       .args = set("t", {"-o", "json"}),
       .routes = routes,
       .out = "{\n  \"build_id\": \"b-9\"\n}\n"},
  });
}

// Three handler sources are covered: @path reads a file, "-" reads all of standard input, and
// anything else is a literal. In every case the text is sent without trimming.
TEST_F(McpE2E, ToolsSetHandlerFromFileStdinOrLiteral) {
  std::string dir = makeTempDir();
  const std::string source = "\n@orvane.tool\ndef t(x: int) -> int:\n    return x  \n\n";
  writeFile(dir + "/tool.py", source);
  const std::string sourceJSON =
      R"("\n@orvane.tool\ndef t(x: int) -\u003e int:\n    return x  \n\n")";
  // Description, schema and credential key are always given, so each case expects the PUT alone,
  // with no listing read.
  auto body = [](const std::string& handler) {
    return jsonBody(R"({"handler":)" + handler +
                    R"(,"description":"d","schema":{},"credentialKeys":["k"]})");
  };
  auto set = [](std::string handler) {
    return std::vector<std::string>{"mcp", "tools",     "set",   "web",
                                    "t",   "--handler", handler, "--description",
                                    "d",   "--schema",  "{}",    "--credential-key",
                                    "k"};
  };
  const std::vector<CaseRoute> routes = {route("PUT", M + "/web/tools/t").json(202, "{}")};
  cases({
      {.name = "from a file, unchanged",
       .args = set("@" + dir + "/tool.py"),
       .routes = routes,
       .requests = {req("PUT", M + "/web/tools/t", body(sourceJSON))}},
      {.name = "from all of standard input, unchanged",
       .args = set("-"),
       .routes = routes,
       .stdinText = source,
       .requests = {req("PUT", M + "/web/tools/t", body(sourceJSON))}},
      {.name = "a literal, not trimmed",
       .args = set("  def t(): pass  "),
       .routes = routes,
       .requests = {req("PUT", M + "/web/tools/t", body(R"("  def t(): pass  ")"))}},
  });
}

// Bad input is refused before any request. Even with no project selected, the input error is
// reported, not the missing project.
TEST_F(McpE2E, ToolsSetRefusesBadInputBeforeAnyRequest) {
  std::string dir = makeTempDir();
  writeFile(dir + "/schema.json", R"({"type":"object"})");
  writeFile(dir + "/bad.json", "{type}");
  const std::string notJSON =
      "Error: the schema is not valid JSON (it must be a JSON object describing the tool's "
      "parameters)\n";
  const std::string emptyHandler =
      "Error: --handler resolved to an empty handler: it must be the tool's Python source (a "
      "complete @orvane.tool module)\n";
  const std::string twoWays =
      "Error: --schema and --schema-file are two ways to give the same value: pass one\n";
  struct Row {
    std::string name;
    std::vector<std::string> flags;
    std::string stdinText, err;
  } rows[] = {
      {"a missing handler file",
       {"--handler", "@" + dir + "/missing.py"},
       "",
       "Error: reading handler from " + dir + "/missing.py: open " + dir +
           "/missing.py: No such file or directory\n"},
      {"a lone @ names the empty path",
       {"--handler", "@"},
       "",
       "Error: reading handler from : open : No such file or directory\n"},
      {"a blank handler", {"--handler", " \n\t "}, "", emptyHandler},
      {"an empty handler", {"--handler", ""}, "", emptyHandler},
      {"a blank standard input", {"--handler", "-"}, "\n\n  \n", emptyHandler},
      {"the handler before the schema", {"--handler", "", "--schema", "{"}, "", emptyHandler},
      {"both schemas",
       {"--handler", "h", "--schema", "{}", "--schema-file", dir + "/schema.json"},
       "",
       twoWays},
      {"both schemas, even empty", {"--handler", "h", "--schema=", "--schema-file="}, "", twoWays},
      {"an empty schema", {"--handler", "h", "--schema", ""}, "", notJSON},
      {"text after the schema", {"--handler", "h", "--schema", "{\"a\":1} x"}, "", notJSON},
      {"a bad schema file", {"--handler", "h", "--schema-file", dir + "/bad.json"}, "", notJSON},
      {"a missing schema file",
       {"--handler", "h", "--schema-file", dir + "/none.json"},
       "",
       "Error: reading --schema-file: open " + dir + "/none.json: No such file or directory\n"},
  };
  // No project is selected: the input errors come first all the same.
  std::vector<CommandCase> cs;
  // The handler is checked before the schema: an empty handler with a broken "{" schema reports
  // the handler. Giving both --schema and --schema-file is refused even when both are empty, so
  // their presence counts, not their values.
  for (const auto& row : rows) {
    std::vector<std::string> args = {"mcp", "tools", "set", "web", "t"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    cs.push_back({.name = row.name,
                  .args = args,
                  .stdinText = row.stdinText,
                  .err = row.err,
                  .status = 1,
                  .requests = noRequests});
  }
  // With no --handler at all, the flag parser's own required-flag error is expected.
  cs.push_back({.args = {"mcp", "tools", "set", "web", "t"},
                .err = "Error: required flag(s) \"handler\" not set\n",
                .status = 1,
                .requests = noRequests});
  expectCases(cs);
}

// Any JSON value is accepted as a schema and sent compacted, keeping member order. Description and
// keys are not given, so each case first reads the empty tool listing and then sends the PUT.
TEST_F(McpE2E, ToolsSetSchemaAnyJSONValueCompactedAndFromAFile) {
  std::string dir = makeTempDir();
  writeFile(dir + "/schema.json", "{\n  \"type\": \"object\",\n  \"b\": [1, 2]\n}\n");
  struct Row {
    std::vector<std::string> flags;
    std::string schema;
  } rows[] = {
      {{"--schema", " [ 1 , 2 ] "}, "[1,2]"},
      {{"--schema", "\"text\""}, "\"text\""},
      {{"--schema", "null"}, "null"},
      {{"--schema", "{ \"z\" : 1, \"a\" : 2 }"}, R"({"z":1,"a":2})"},  // member order kept
      {{"--schema-file", dir + "/schema.json"}, R"({"type":"object","b":[1,2]})"},
  };
  std::vector<CommandCase> cs;
  for (const auto& row : rows) {
    std::vector<std::string> args = {"mcp", "tools", "set", "web", "t", "--handler", "h"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    cs.push_back({.args = args,
                  .routes = {route("GET", M + "/web/tools").json(200, R"({"tools":[]})"),
                             route("PUT", M + "/web/tools/t").json(202, "{}")},
                  .requests = {req("GET", M + "/web/tools"),
                               req("PUT", M + "/web/tools/t",
                                   jsonBody(R"({"handler":"h","schema":)" + row.schema + "}"))}});
  }
  cases(cs);
}

// When reading the listing fails, no PUT is sent. The error names the server and wraps the
// service's status and body.
TEST_F(McpE2E, ToolsSetFailedReadBackSendsNoPut) {
  cases({{.args = {"mcp", "tools", "set", "web", "t", "--handler", "h"},
          .routes = {route("GET", M + "/web/tools").json(500, R"({"error":"boom"})")},
          .err = "Error: reading the current tools on web (needed to keep the fields you did not "
                 "pass): workload-api returned 500: {\"error\":\"boom\"}\n",
          .status = 1,
          .requests = {req("GET", M + "/web/tools")}}});
}

// ---- Versions ------------------------------------------------------------------------

TEST_F(McpE2E, VersionsTable) {
  // A missing "current" or "yanked" shows "no", a missing tool_count shows 0, and a missing
  // created_at shows "-". created_at is printed exactly as received. An empty object prints the
  // no-versions hint.
  cases({
      {.args = {"mcp", "versions", "web"},
       .routes = {route("GET", M + "/web/versions")
                      .json(200, R"({"versions":[{"version":3,"current":true,"yanked":false,)"
                                 R"("tool_count":2,"created_at":"2026-03-04T15:07:00.5+01:00"},)"
                                 R"({"version":2,"yanked":true}]})")},
       .out = "VERSION  CURRENT  YANKED  TOOLS  CREATED\n"
              "3        yes      no      2      2026-03-04T15:07:00.5+01:00\n"
              "2        no       yes     0      -\n"},
      {.args = {"mcp", "versions", "new"},
       .routes = {route("GET", M + "/new/versions").json(200, R"({})")},
       .out = "no versions yet (publish a tool to build one)\n"},
  });
}

// The version is trimmed and parsed as an integer, so " 3 " gives 3, "007" gives 7 and "+7 " gives
// 7. The parsed number, not the text as typed, goes into the path as "<n>:<verb>".
TEST_F(McpE2E, VersionVerbsParseTheVersionFirst) {
  struct Ok {
    std::string verb, arg, n;
  } oks[] = {{"rollback", " 3", "3"},
             {"rollback", " 3 ", "3"},
             {"yank", "007", "7"},
             {"unyank", "+7 ", "7"},
             {"unyank", "3", "3"}};
  std::vector<CommandCase> good;
  for (const auto& c : oks) {
    std::string path = M + "/web/versions/" + c.n + ":" + c.verb;
    good.push_back({.args = {"mcp", c.verb, "web", c.arg},
                    .routes = {route("POST", path).json(200, R"({"version":)" + c.n + "}")},
                    .out = "version  " + c.n + "\n",
                    .requests = {req("POST", path, "").query("")}});
  }
  cases(good);

  std::vector<CommandCase> bad;
  // Zero, negatives, non-digits, a blank, a decimal and 99999999999999999999 (about 1e20, above
  // the 64-bit maximum of about 1.8e19) are all refused. The error quotes the argument exactly as
  // typed.
  for (std::string arg : {"0", "-1", "abc", " ", "1.5", "99999999999999999999"}) {
    for (std::string verb : {"rollback", "yank", "unyank"}) {
      // "--" lets a negative number through the flag parser. No project is selected: the
      // version is refused first.
      bad.push_back({.args = {"mcp", verb, "--", "web", arg},
                     .err = "Error: invalid version \"" + arg +
                            "\": it must be a positive integer (see 'quorvel mcp versions "
                            "<server>')\n",
                     .status = 1,
                     .requests = noRequests});
    }
  }
  // expectCases is called directly, so no project is set, yet the version error still comes first
  // and no request is sent.
  expectCases(bad);
}

}  // namespace
}  // namespace quorvel::e2e
