// The mcp group run as the real binary against the fake platform: servers,
// tools (the read-then-write of `tools set`) and versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

const std::string kProject = "0b7c7d3e-1f2a-4c5b-9d6e-7f8091a2b3c4";
const std::string M = "/v1/projects/" + kProject + "/mcpservers";

class McpE2E : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& stdinText = "",
                Env extra = {}) {
    Env env = {{"VYR_API", fake.url()}, {"VYR_TOKEN", "tok"}, {"VYR_PROJECT", kProject}};
    for (auto& [k, v] : extra) env[k] = v;
    return runQuorvel(args, env, stdinText);
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      out.push_back(r.method + " " + r.rawPath + (r.rawQuery.empty() ? "" : "?" + r.rawQuery));
    }
    return out;
  }
  FakePlatform fake;
};

// ---- Servers -------------------------------------------------------------------------

TEST_F(McpE2E, ListAllPagesDefaultsAndEmpty) {
  fake.route("GET", M).query("").json(
      200, R"({"mcpservers":[{"name":"bare"}],"next_page_token":"p2"})");
  fake.route("GET", M).query("page_token=p2").json(
      200, R"({"mcpservers":[{"name":"web","state":"ready","ready":true,"expose":"apps",)"
           R"("visibility":"public","tool_count":3,"url":"https://web.apps"}]})");
  auto r = run({"mcp", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "NAME  STATE    EXPOSE    VISIBILITY  TOOLS  URL\n"
            "bare  pending  internal  -           0      -\n"
            "web   ready    apps      public      3      https://web.apps\n");
  // The project travels in the path only.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + M, "GET " + M + "?page_token=p2"}));

  r = run({"mcp", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            R"([{"name":"bare"},{"name":"web","state":"ready","ready":true,"expose":"apps",)"
            R"("visibility":"public","tool_count":3,"url":"https://web.apps"}])"
            "\n");

  fake.route("GET", M).query("").json(200, R"({"mcpservers":[]})");
  for (auto [format, want] : {std::pair{"table", "no mcp servers\n"}, {"json", "[]\n"}}) {
    r = run({"mcp", "list", "-o", format});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, want) << format;
  }
}

TEST_F(McpE2E, ProjectBySlugIsLookedUpAndNeverSentAsAParameter) {
  fake.route("GET", "/v1/projects")
      .json(200, R"({"projects":[{"id":"p-1","slug":"shop","name":"Shop"}]})");
  fake.route("GET", "/v1/projects/p-1/mcpservers").json(200, R"({"mcpservers":[]})");
  auto r = run({"mcp", "list"}, "", {{"VYR_PROJECT", "shop"}});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/projects", "GET /v1/projects/p-1/mcpservers"}));

  fake.clearRequests();
  r = run({"mcp", "list"}, "", {{"VYR_PROJECT", std::nullopt}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: this command needs a project: ", 0), 0u) << r.err;
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(McpE2E, GetAndCreateTakeTheServerOutOfItsWrapperInEveryMode) {
  const std::string server = R"({"name":"web","state":"building","tool_count":0})";
  fake.route("GET", M + "/web").json(200, R"({"mcp_server":)" + server + "}");
  fake.route("GET", M + "/flat").json(200, server);
  fake.route("POST", M).json(201, R"({"mcp_server":)" + server + "}");
  const std::string table = "name        web\nstate       building\ntool_count  0\n";
  const std::string json =
      "{\n  \"name\": \"web\",\n  \"state\": \"building\",\n  \"tool_count\": 0\n}\n";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"mcp", "get", "web"}, table},
      {{"mcp", "get", "flat"}, table},
      {{"mcp", "get", "web", "-o", "json"}, json},
      {{"mcp", "get", "flat", "-o", "json"}, json},
      {{"mcp", "get", "web", "--json"}, server + "\n"},
      {{"mcp", "create", "web"}, table},
      {{"mcp", "create", "web", "-o", "json"}, json},
      {{"mcp", "create", "web", "-o", "yaml"}, "name: web\nstate: building\ntool_count: 0\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.want) << c.args[1] << " " << c.args.back();
  }
}

TEST_F(McpE2E, CreateSendsNameAndExposeAlways) {
  fake.route("POST", M).json(201, R"({"name":"x"})");
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"mcp", "create", "web"}, R"({"name":"web","expose":""})"},
      {{"mcp", "create", "web", "--expose"}, R"({"name":"web","expose":"apps"})"},
      {{"mcp", "create", " my web "}, R"({"name":" my web ","expose":""})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto r = run(c.args);
    ASSERT_EQ(r.status, 0) << r;
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, c.body + "\n");
    EXPECT_EQ(reqs[0].rawQuery, "");
  }

  // An empty success answer is no server.
  fake.route("POST", M).reply(200, "");
  auto r = run({"mcp", "create", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: EOF\n");
}

TEST_F(McpE2E, DeletionsPrintTheirLineInEveryFormat) {
  fake.route("DELETE", M + "/my%20web").reply(204, "");
  fake.route("DELETE", M + "/web/tools/a%2Fb").reply(200, "not json");
  for (std::string format : {"table", "json", "yaml"}) {
    auto r = run({"mcp", "delete", "my web", "-o", format});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "deleted my web\n");
    r = run({"mcp", "tools", "delete", "web", "a/b", "-o", format});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "deleted tool a/b from web; the server is rebuilding without it\n");
  }
  fake.route("DELETE", M + "/gone").json(404, R"({"error":"not found"})");
  auto r = run({"mcp", "delete", "gone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: workload-api returned 404: {\"error\":\"not found\"}\n");
}

// ---- Tools ---------------------------------------------------------------------------

TEST_F(McpE2E, ToolsListCellsAndEmpty) {
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  fake.route("GET", M + "/web/tools")
      .json(200, R"({"tools":[)"
                 R"({"name":"a","handler":"def a():\n    pass\n","description":"  one \n\t two  "},)"
                 R"({"name":"b","handler":"\n\n","description":""},)"
                 R"({"name":"c","handler":"x = 1\n\n\n","description":")" +
                     std::string(59, 'x') + "yz" +
                     R"("},{"name":"d","handler":"1\n2\n3\n","description":")" +
                     std::string(60, 'e') +
                     R"("},{"name":"","description":")" + times("\u00e9", 61) + R"("}]})");
  auto r = run({"mcp", "tools", "list", "web"});
  ASSERT_EQ(r.status, 0) << r;
  // Descriptions are cut at 60 code points, never inside a letter.
  EXPECT_EQ(r.out, "NAME  HANDLER  DESCRIPTION\n"
                   "a     2 lines  one two\n"
                   "b     -        -\n"
                   "c     1 line   " + std::string(59, 'x') + "\u2026\n"
                   "d     3 lines  " + std::string(60, 'e') + "\n"
                   "      -        " + times("\u00e9", 59) + "\u2026\n");

  fake.route("GET", M + "/empty/tools").json(200, R"({"tools":null})");
  r = run({"mcp", "tools", "list", "empty"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "no tools published on this server\n");
  r = run({"mcp", "tools", "list", "empty", "-o", "json"});
  EXPECT_EQ(r.out, "[]\n");
}

// The stored tool "t" on the second page of the listing.
void storeToolOnSecondPage(FakePlatform& fake) {
  fake.route("GET", M + "/web/tools")
      .query("")
      .json(200, R"({"tools":[{"name":"T","description":"other"}],"next_page_token":"n"})");
  fake.route("GET", M + "/web/tools")
      .query("page_token=n")
      .json(200, R"({"tools":[{"name":"t","handler":"old","description":" stored ",)"
                 R"("schema":{"type" : "object"},"credential_keys":["K2","K1"]}]})");
}

TEST_F(McpE2E, ToolsSetKeepsTheFieldsNotGiven) {
  storeToolOnSecondPage(fake);
  fake.route("PUT", M + "/web/tools/t").json(202, R"({"build_id":"b-9"})");
  fake.route("PUT", M + "/web/tools/new").json(202, R"({"build_id":"b-1"})");
  const std::string list1 = "GET " + M + "/web/tools";
  const std::string list2 = "GET " + M + "/web/tools?page_token=n";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string tool;
    std::vector<std::string> reads;  // the listing pages read before the PUT
    std::string body;
  } cases[] = {
      {"every field given: no read",
       {"--description", " d ", "--schema", R"([ 1, "a" ])", "--credential-key", " A ",
        "--credential-key", "B,C"},
       "t",
       {},
       R"({"handler":"h","description":"d","schema":[1,"a"],"credentialKeys":["A","B,C"]})"},
      {"nothing given: every stored field kept, keys in their order",
       {},
       "t",
       {list1, list2},
       R"({"handler":"h","description":" stored ","schema":{"type":"object"},)"
       R"("credentialKeys":["K2","K1"]})"},
      {"given empty: cleared, not refilled",
       {"--description", "  ", "--credential-key="},
       "t",
       {list1, list2},
       R"({"handler":"h","schema":{"type":"object"}})"},
      {"blank keys only clear the keys too",
       {"--credential-key", " ", "--credential-key", "", "--schema", "{}"},
       "t",
       {list1, list2},
       R"({"handler":"h","description":" stored ","schema":{}})"},
      {"a new tool is sent as given",
       {"--description", "fresh"},
       "new",
       {list1, list2},
       R"({"handler":"h","description":"fresh"})"},
      {"the name matches exactly, not in another case",
       {"--schema", "1", "--credential-key", "X"},
       "new",
       {list1, list2},
       R"({"handler":"h","schema":1,"credentialKeys":["X"]})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"mcp", "tools", "set", "web", c.tool, "--handler", "h"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r;
    auto want = c.reads;
    want.push_back("PUT " + M + "/web/tools/" + c.tool);
    EXPECT_EQ(sent(), want) << c.name;
    auto reqs = fake.requests();
    EXPECT_EQ(reqs.back().body, c.body + "\n") << c.name;
  }
  auto r = run({"mcp", "tools", "set", "web", "t", "--handler", "h"});
  EXPECT_EQ(r.out, "build_id  b-9\n");
  r = run({"mcp", "tools", "set", "web", "t", "--handler", "h", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"build_id\": \"b-9\"\n}\n");
}

TEST_F(McpE2E, ToolsSetHandlerFromFileStdinOrLiteral) {
  fake.route("PUT", M + "/web/tools/t").json(202, R"({"build_id":"b"})");
  std::string dir = makeTempDir();
  std::string file = dir + "/tool.py";
  const std::string source = "\n@orvane.tool\ndef t(x: int) -> int:\n    return x  \n\n";
  writeFile(file, source);
  struct Case {
    std::string handler, stdinText, want;
  } cases[] = {
      {"@" + file, "", source},
      {"-", source, source},
      {"  def t(): pass  ", "", "  def t(): pass  "},  // sent exactly as typed
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto r = run({"mcp", "tools", "set", "web", "t", "--handler", c.handler, "--description", "d",
                  "--schema", "{}", "--credential-key", "k"},
                 c.stdinText);
    ASSERT_EQ(r.status, 0) << c.handler << "\n" << r;
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::string handlerJSON = source == c.want
                                  ? R"("\n@orvane.tool\ndef t(x: int) -\u003e int:\n    return x  \n\n")"
                                  : R"("  def t(): pass  ")";
    EXPECT_EQ(reqs[0].body, R"({"handler":)" + handlerJSON +
                                R"(,"description":"d","schema":{},"credentialKeys":["k"]})"
                                "\n");
  }
}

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
  struct Case {
    std::vector<std::string> flags;
    std::string stdinText, err;
  } cases[] = {
      {{"--handler", "@" + dir + "/missing.py"}, "",
       "Error: reading handler from " + dir + "/missing.py: open " + dir +
           "/missing.py: No such file or directory\n"},
      {{"--handler", "@"}, "", "Error: reading handler from : open : No such file or directory\n"},
      {{"--handler", " \n\t "}, "", emptyHandler},
      {{"--handler", ""}, "", emptyHandler},
      {{"--handler", "-"}, "\n\n  \n", emptyHandler},
      // The handler is checked before the schema.
      {{"--handler", "", "--schema", "{"}, "", emptyHandler},
      {{"--handler", "h", "--schema", "{}", "--schema-file", dir + "/schema.json"}, "",
       "Error: --schema and --schema-file are two ways to give the same value: pass one\n"},
      {{"--handler", "h", "--schema=", "--schema-file="}, "",
       "Error: --schema and --schema-file are two ways to give the same value: pass one\n"},
      {{"--handler", "h", "--schema", ""}, "", notJSON},
      {{"--handler", "h", "--schema", "{\"a\":1} x"}, "", notJSON},
      {{"--handler", "h", "--schema-file", dir + "/bad.json"}, "", notJSON},
      {{"--handler", "h", "--schema-file", dir + "/none.json"}, "",
       "Error: reading --schema-file: open " + dir + "/none.json: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"mcp", "tools", "set", "web", "t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // No project selected: the input errors come first all the same.
    auto r = run(args, c.stdinText, {{"VYR_PROJECT", std::nullopt}});
    EXPECT_EQ(r.status, 1) << c.flags.back();
    EXPECT_EQ(r.err, c.err) << c.flags.back();
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fake.requests().empty());

  auto r = run({"mcp", "tools", "set", "web", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: required flag(s) \"handler\" not set\n");
}

TEST_F(McpE2E, ToolsSetSchemaAnyJSONValueCompactedAndFromAFile) {
  fake.route("GET", M + "/web/tools").json(200, R"({"tools":[]})");
  fake.route("PUT", M + "/web/tools/t").json(202, R"({})");
  std::string dir = makeTempDir();
  writeFile(dir + "/schema.json", "{\n  \"type\": \"object\",\n  \"b\": [1, 2]\n}\n");
  struct Case {
    std::vector<std::string> flags;
    std::string schema;
  } cases[] = {
      {{"--schema", " [ 1 , 2 ] "}, "[1,2]"},
      {{"--schema", "\"text\""}, "\"text\""},
      {{"--schema", "null"}, "null"},
      {{"--schema", "{ \"z\" : 1, \"a\" : 2 }"}, R"({"z":1,"a":2})"},  // order kept
      {{"--schema-file", dir + "/schema.json"}, R"({"type":"object","b":[1,2]})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"mcp", "tools", "set", "web", "t", "--handler", "h"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(fake.requests().back().body, R"({"handler":"h","schema":)" + c.schema + "}\n");
  }
}

TEST_F(McpE2E, ToolsSetFailedReadBackSendsNoPut) {
  fake.route("GET", M + "/web/tools").json(500, R"({"error":"boom"})");
  auto r = run({"mcp", "tools", "set", "web", "t", "--handler", "h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: reading the current tools on web (needed to keep the fields you did not "
            "pass): workload-api returned 500: {\"error\":\"boom\"}\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + M + "/web/tools"}));
}

// ---- Versions ------------------------------------------------------------------------

TEST_F(McpE2E, VersionsTable) {
  fake.route("GET", M + "/web/versions")
      .json(200, R"({"versions":[{"version":3,"current":true,"yanked":false,"tool_count":2,)"
                 R"("created_at":"2026-03-04T15:07:00.5+01:00"},{"version":2,"yanked":true}]})");
  auto r = run({"mcp", "versions", "web"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "VERSION  CURRENT  YANKED  TOOLS  CREATED\n"
            "3        yes      no      2      2026-03-04T15:07:00.5+01:00\n"
            "2        no       yes     0      -\n");
  fake.route("GET", M + "/new/versions").json(200, R"({})");
  r = run({"mcp", "versions", "new"});
  EXPECT_EQ(r.out, "no versions yet (publish a tool to build one)\n");
}

TEST_F(McpE2E, VersionVerbsParseTheVersionFirst) {
  for (std::string verb : {"rollback", "yank", "unyank"}) {
    fake.route("POST", M + "/web/versions/3:" + verb).json(200, R"({"version":3,"state":")" + verb + "\"}");
    fake.route("POST", M + "/web/versions/7:" + verb).json(200, R"({"version":7})");
  }
  struct Ok {
    std::string verb, arg, path, out;
  } oks[] = {
      {"rollback", " 3", M + "/web/versions/3:rollback", "state    rollback\nversion  3\n"},
      {"yank", "007", M + "/web/versions/7:yank", "version  7\n"},
      {"unyank", "+7 ", M + "/web/versions/7:unyank", "version  7\n"},
      {"unyank", "3", M + "/web/versions/3:unyank", "state    unyank\nversion  3\n"},
  };
  for (const auto& c : oks) {
    fake.clearRequests();
    auto r = run({"mcp", c.verb, "web", c.arg});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].rawPath, c.path);
    EXPECT_EQ(reqs[0].body, "");
  }
  fake.clearRequests();
  for (std::string bad : {"0", "-1", "abc", " ", "1.5"}) {
    for (std::string verb : {"rollback", "yank", "unyank"}) {
      // "--" lets a negative number through the flag parser.
      auto r = run({"mcp", verb, "--", "web", bad}, "", {{"VYR_PROJECT", std::nullopt}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: invalid version \"" + bad +
                           "\": it must be a positive integer (see 'quorvel mcp versions "
                           "<server>')\n");
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace quorvel::e2e
