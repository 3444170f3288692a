// `vectordb`: indexes, credentials and the point commands, run as the real binary against
// the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {


const std::string kProject = "11111111-2222-3333-4444-555555555555";
const std::string kBase = "/v1/projects/" + kProject + "/indexes";

class Vectordb : public CommandCases {
 protected:
  // Scoped to the project by id, so no lookup precedes the service request.
  static Env scoped(Env extra = {}) {
    extra.emplace("VYR_PROJECT", kProject);
    return extra;
  }
  Sandbox box;
};

// A refusal made before the project is looked up: the selection needs a lookup that would
// show up as a request.
CommandCase refused(std::vector<std::string> args, std::string err, std::string stdinText = "",
                    const Sandbox* box = nullptr) {
  return CommandCase{.args = std::move(args),
                     .env = {{"VYR_PROJECT", "needs-a-lookup"}},
                     .stdinText = std::move(stdinText),
                     .sandbox = box,
                     .err = "Error: " + err + "\n",
                     .status = 1,
                     .requests = noRequests};
}

// ---- Indexes ----------------------------------------------------------------

TEST_F(Vectordb, CreateSendsOnlyTheFlagsGiven) {
  auto create = [&](std::vector<std::string> flags, std::string body) {
    std::vector<std::string> args = {"vectordb", "create", " docs\n"};
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = std::move(args),
                       .env = scoped(),
                       .routes = {route("POST", kBase).json(201, R"({"name":"docs","state":""})")},
                       .out = "name   docs\nstate  -\n",
                       .requests = {req("POST", kBase, jsonBody(body)).query("")}};
  };
  expectCases({
      create({}, R"({"name":"docs"})"),
      create({"--dimensions", "0"}, R"({"dimensions":0,"name":"docs"})"),
      create({"--on-disk=false"}, R"({"name":"docs","on_disk":false})"),
      create({"--dimensions", "2147483647", "--distance", "dot", "--shards", "2", "--replicas",
              "3", "--on-disk", "--payload-on-disk=false"},
             R"({"dimensions":2147483647,"distance":"dot","name":"docs","on_disk":true,)"
             R"("payload_on_disk":false,"replicas":3,"shards":2})"),
      create({"--quantization", "scalar"}, R"({"name":"docs","quantization":{"kind":"scalar"}})"),
      // The quantile is sent as the text typed, a JSON string.
      create({"--quantization", "scalar", "--quantile", "0.990", "--always-ram=false"},
             R"({"name":"docs","quantization":{"always_ram":false,"kind":"scalar",)"
             R"("quantile":"0.990"}})"),
      refused({"vectordb", "create", "docs", "--quantile", "0.99"},
              "--quantile and --always-ram only apply to a quantization mode: pass "
              "--quantization scalar (or binary) as well"),
      refused({"vectordb", "create", "docs", "--always-ram"},
              "--quantile and --always-ram only apply to a quantization mode: pass "
              "--quantization scalar (or binary) as well"),
      refused({"vectordb", "create", "docs", "--dimensions", "2147483648"},
              "invalid argument \"2147483648\" for \"--dimensions\" flag: out of range"),
  });
}

TEST_F(Vectordb, UpdateNeedsAFieldAndSendsOnlyThoseGiven) {
  const std::string path = kBase + "/docs";
  expectCases({
      refused({"vectordb", "update", "docs"},
              "nothing to change: pass --replicas, --payload-on-disk, or both (the other fields "
              "of an index are fixed when it is created)"),
      {.args = {"vectordb", "update", "docs", "--replicas", "2"},
       .env = scoped(),
       .routes = {route("PATCH", path).json(200, R"({"replicas":2})")},
       .out = "replicas  2\n",
       .requests = {req("PATCH", path, jsonBody(R"({"replicas":2})"))}},
      {.args = {"vectordb", "update", "docs", "--payload-on-disk", "--replicas", "1"},
       .env = scoped(),
       .routes = {route("PATCH", path).json(200, "{}")},
       .requests = {req("PATCH", path, jsonBody(R"({"payload_on_disk":true,"replicas":1})"))}},
      refused({"vectordb", "update", "docs", "--replicas", "-2147483649"},
              "invalid argument \"-2147483649\" for \"--replicas\" flag: out of range"),
  });
}

TEST_F(Vectordb, ReadsTablesCredentialsAndDelete) {
  const std::string items =
      R"({"indexes":[{"name":"docs","dimensions":768,"distance":"cosine","state":"ready",)"
      R"("ready":true,"points_count":9223372036854775807},{"name":"new","dimensions":4294967296}]})";
  expectCases({
      {.args = {"vectordb", "list"},
       .env = scoped(),
       .routes = {route("GET", kBase).json(200, items)},
       .out = "NAME  DIMENSIONS  DISTANCE  STATE  READY  POINTS\n"
              "docs  768         cosine    ready  yes    9223372036854775807\n"
              "new   0           -         -      no     0\n",
       .requests = {req("GET", kBase).query("")}},
      {.args = {"vectordb", "list", "-o", "json"},
       .env = scoped(),
       .routes = {route("GET", kBase).json(200, items)},
       .out = "[\n  {\n    \"name\": \"docs\",\n    \"dimensions\": 768,\n    \"distance\": "
              "\"cosine\",\n    \"state\": \"ready\",\n    \"ready\": true,\n    "
              "\"points_count\": 9223372036854775807\n  },\n  {\n    \"name\": \"new\",\n    "
              "\"dimensions\": 4294967296\n  }\n]\n"},
      {.args = {"vectordb", "list"},
       .env = scoped(),
       .routes = {route("GET", kBase).json(200, R"({"indexes":null})")},
       .out = "no indexes\n"},
      {.args = {"vectordb", "list", "-o", "json"},
       .env = scoped(),
       .routes = {route("GET", kBase).json(200, R"({"indexes":[]})")},
       .out = "[]\n"},
      {.args = {"vectordb", "get", "a/b"},
       .env = scoped(),
       .routes = {route("GET", kBase + "/a%2Fb")
                      .json(200, R"({"name":"a/b","dimensions":3,"points_count":12})")},
       .out = "NAME  DIMENSIONS  DISTANCE  STATE  READY  POINTS\n"
              "a/b   3           -         -      no     12\n"},
      {.args = {"vectordb", "credentials"},
       .env = scoped(),
       .routes = {route("GET", "/v1/projects/" + kProject + "/vectordb/credentials")
                      .json(200, R"({"url":"http://vdb","token":"","note":"read me"})")},
       .out = "note   read me\ntoken  -\nurl    http://vdb\n"},
  });
  for (auto format : {"table", "json"}) {
    expectCase({.args = {"vectordb", "delete", "docs", "-o", format},
                .env = scoped(),
                .routes = {route("DELETE", kBase + "/docs").reply(204, "")},
                .out = "deleted index docs\n",
                .requests = {req("DELETE", kBase + "/docs", "")}});
  }
}

// ---- Points -----------------------------------------------------------------

// Numbers as a user or the service writes them, none of which survives a double.
const std::string kBigPoints =
    R"([{"id":18446744073709551615,"vector":[0.12345678901234567890123,-1e-400,)"
    R"(3.0000000000000000001],"payload":{"n":12345678901234567890123,"tag":"<b>"}}])";

TEST_F(Vectordb, UpsertTakesAnArrayOrTheWholeObjectWithTheirDigits) {
  const std::string path = kBase + "/docs:upsert";
  writeFile(box.home() + "/points.json", "\n\n  " + kBigPoints + "\n\t\n");
  writeFile(box.home() + "/request.json",
            "{ \"points\": [ {\"vector\": [1.50]} ], \"wait\": true }\n");
  writeFile(box.home() + "/empty.json", " \n\n");
  const std::string compactBig =
      R"([{"id":18446744073709551615,"vector":[0.12345678901234567890123,-1e-400,)"
      R"(3.0000000000000000001],"payload":{"n":12345678901234567890123,"tag":"\u003cb\u003e"}}])";
  const CaseRoute ok = route("POST", path).json(200, R"({"status":"ok","upserted":1})");
  expectCases({
      {.args = {"vectordb", "upsert", "docs", "--points", "@points.json"},
       .env = scoped(),
       .routes = {ok},
       .sandbox = &box,
       .out = "status    ok\nupserted  1\n",
       .requests = {req("POST", path, jsonBody(R"({"points":)" + compactBig + "}")).query("")}},
      {.args = {"vectordb", "upsert", "docs", "--points", "@request.json"},
       .env = scoped(),
       .routes = {ok},
       .sandbox = &box,
       .out = testing::_,
       .requests = {req("POST", path, jsonBody(R"({"points":[{"vector":[1.50]}],"wait":true})"))}},
      {.args = {"vectordb", "upsert", "docs", "--points", "-"},
       .env = scoped(),
       .routes = {ok},
       .stdinText = R"( [{"id":"6f1c2a4e-0000-4000-8000-000000000001","vector":[1e+2]}] )",
       .out = testing::_,
       .requests = {req("POST", path,
                        jsonBody(R"({"points":[{"id":"6f1c2a4e-0000-4000-8000-000000000001",)"
                                 R"("vector":[1e+2]}]})"))}},
      // Already in the writer's form (white space only inside strings): sent as typed.
      {.args = {"vectordb", "upsert", "docs", "--points",
                R"([{"id":7,"vector":[0.10,-2e-9],"payload":{"t":"a \"b\" \\ c"}}])"},
       .env = scoped(),
       .routes = {ok},
       .out = testing::_,
       .requests = {req("POST", path,
                        jsonBody(R"({"points":[{"id":7,"vector":[0.10,-2e-9],)"
                                 R"("payload":{"t":"a \"b\" \\ c"}}]})"))
                        .header("Content-Type", "application/json")}},
      {.args = {"vectordb", "upsert", "docs", "--points", R"({"wait":true,"points":[]})"},
       .env = scoped(),
       .routes = {ok},
       .out = testing::_,
       .requests = {req("POST", path, jsonBody(R"({"wait":true,"points":[]})"))}},
      // A separator in a string is escaped as the writer escapes it.
      {.args = {"vectordb", "upsert", "docs", "--points", "[{\"t\":\"a\u2028b&\"}]"},
       .env = scoped(),
       .routes = {ok},
       .out = testing::_,
       .requests = {req("POST", path, jsonBody(R"({"points":[{"t":"a\u2028b\u0026"}]})"))}},
      // The answer with -o json keeps the service's digits too.
      {.args = {"vectordb", "upsert", "docs", "--points", "[]", "-o", "json"},
       .env = scoped(),
       .routes = {route("POST", path).json(200, R"({"operation_id":18446744073709551616})")},
       .out = "{\n  \"operation_id\": 18446744073709551616\n}\n"},
      refused({"vectordb", "upsert", "docs"},
              "--points is required (a JSON literal, @file, or - for stdin)"),
      refused({"vectordb", "upsert", "docs", "--points", "@empty.json"}, "--points is empty", "",
              &box),
      refused({"vectordb", "upsert", "docs", "--points", "@missing.json"},
              "reading message from missing.json: open missing.json: No such file or directory",
              "", &box),
      refused({"vectordb", "upsert", "docs", "--points", "[1,"},
              "--points is not valid JSON (pass a literal, @file, or - for stdin)"),
      refused({"vectordb", "upsert", "docs", "--points", "[1] [2]"},
              "--points is not valid JSON (pass a literal, @file, or - for stdin)"),
  });
}

TEST_F(Vectordb, QuerySendsTheGivenKeysAndRendersHits) {
  const std::string path = kBase + "/docs:query";
  const std::string hits =
      R"({"results":[)"
      R"({"id":7,"score":0.98765,"payload":{"z":1,"a":"ü"}},)"
      R"({"id":"6f1c2a4e-0000-4000-8000-000000000001","score":0.5,"payload":null},)"
      R"({"score":0.1,"payload":{"t":"12345678901234567890123456789012345678901234567890123"}},)"
      R"({"id":null,"score":-1,"payload":{"t":"1234567890123456789012345678901234567890123456789012"}}]})";
  expectCases({
      {.args = {"vectordb", "query", "docs", "--vector", "[0.1000000000000000000001, 2]"},
       .env = scoped(),
       .routes = {route("POST", path).json(200, hits)},
       .out = "ID                                    SCORE    PAYLOAD\n"
              "7                                     0.9877   {\"a\":\"ü\",\"z\":1}\n"
              "6f1c2a4e-0000-4000-8000-000000000001  0.5000   -\n"
              "-                                     0.1000   "
              "{\"t\":\"12345678901234567890123456789012345678901234567890123…\n"
              "                                      -1.0000  "
              "{\"t\":\"1234567890123456789012345678901234567890123456789012\"}\n",
       .requests = {req("POST", path, jsonBody(R"({"vector":[0.1000000000000000000001,2]})"))}},
      {.args = {"vectordb", "query", "docs", "--vector", "{\"named\": [1]}", "--filter",
                R"( {"must":[{"key":"n","match":{"value":12345678901234567890123}}]} )",
                "--top-k", "5", "--with-payload=false", "--with-vector", "--score-threshold",
                "0.25", "--offset", "10"},
       .env = scoped(),
       .routes = {route("POST", path).json(200, R"({"results":[]})")},
       .out = "no matches\n",
       .requests = {req("POST", path,
                        jsonBody(R"({"filter":{"must":[{"key":"n","match":{"value":)"
                                 R"(12345678901234567890123}}]},"offset":10,)"
                                 R"("score_threshold":0.25,"top_k":5,"vector":{"named":[1]},)"
                                 R"("with_payload":false,"with_vector":true})"))}},
      {.args = {"vectordb", "query", "docs", "--vector", "[1]", "-o", "json"},
       .env = scoped(),
       .routes = {route("POST", path).json(200, R"({"results":[{"id":18446744073709551615,)"
                                                R"("score":0.12345678901234567890}]})")},
       .out = "{\n  \"results\": [\n    {\n      \"id\": 18446744073709551615,\n      "
              "\"score\": 0.12345678901234567890\n    }\n  ]\n}\n"},
      refused({"vectordb", "query", "docs"},
              "--vector is required (a JSON array literal, @file, or - for stdin)"),
      refused({"vectordb", "query", "docs", "--vector", " \n"}, "--vector is empty"),
      refused({"vectordb", "query", "docs", "--vector", "[1]", "--filter", "{"},
              "--filter is not valid JSON (pass a literal, @file, or - for stdin)"),
      // Standard input is read once: the second flag naming it finds it at its end.
      refused({"vectordb", "query", "docs", "--vector", "-", "--filter", "-"}, "--filter is empty",
              "[1, 2]"),
      refused({"vectordb", "query", "docs", "--vector", "[1]", "--score-threshold", "high"},
              "invalid argument \"high\" for \"--score-threshold\" flag: not a number"),
  });
}

TEST_F(Vectordb, ScrollSendsItsCursorAndHintsAtTheNextPage) {
  const std::string path = kBase + "/docs:scroll";
  auto scroll = [&](std::vector<std::string> flags, std::string body, std::string answer,
                    TextCheck out) {
    std::vector<std::string> args = {"vectordb", "scroll", "docs"};
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = std::move(args),
                       .env = scoped(),
                       .routes = {route("POST", path).json(200, std::move(answer))},
                       .out = std::move(out),
                       .requests = {req("POST", path, jsonBody(std::move(body)))}};
  };
  const std::string pts =
      R"({"points":[{"id":1,"payload":{"k":"v"}},{"id":"a b","payload":null}])";
  const std::string table = "ID   PAYLOAD\n1    {\"k\":\"v\"}\na b  -\n";
  expectCases({
      scroll({}, "{}", pts + "}", table),
      scroll({"--limit", "2", "--offset", " 007 "}, R"({"limit":2,"offset":7})",
             pts + R"(,"next_offset":120})", table + "\nmore points: --offset 120\n"),
      scroll({"--offset", "18446744073709551615"}, R"({"offset":18446744073709551615})",
             pts + R"(,"next_offset":"6f1c2a4e-0000-4000-8000-000000000001"})",
             table + "\nmore points: --offset 6f1c2a4e-0000-4000-8000-000000000001\n"),
      scroll({"--offset", "18446744073709551616"}, R"({"offset":"18446744073709551616"})",
             pts + R"(,"next_offset":null})", table + "\nmore points: --offset \n"),
      scroll({"--offset", "-5"}, R"({"offset":"-5"})", R"({"points":[],"next_offset":3})",
             "no points\n"),
      scroll({"--offset", "+5"}, R"({"offset":"+5"})", R"({"points":null})", "no points\n"),
      scroll({"-o", "json"}, "{}", R"({"points":[{"id":18446744073709551615}],"next_offset":null})",
             "{\n  \"points\": [\n    {\n      \"id\": 18446744073709551615\n    }\n  ],\n"
             "  \"next_offset\": null\n}\n"),
      refused({"vectordb", "scroll", "docs", "--offset", " \t"},
              "a point id cannot be empty; ids are unsigned integers or UUID strings"),
  });
}

TEST_F(Vectordb, DeletePointsTakesExactlyOneOfIdsAndFilter) {
  const std::string path = kBase + "/docs:delete-points";
  const CaseRoute ok = route("POST", path).json(200, R"({"status":"ok"})");
  auto del = [&](std::vector<std::string> flags, std::string body, std::string stdinText = "") {
    std::vector<std::string> args = {"vectordb", "delete-points", "docs"};
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = std::move(args),
                       .env = scoped(),
                       .routes = {ok},
                       .stdinText = std::move(stdinText),
                       .out = "status  ok\n",
                       .requests = {req("POST", path, jsonBody(std::move(body)))}};
  };
  const std::string exactlyOne = "pass exactly one of --ids or --filter";
  expectCases({
      del({"--ids", "1,2", "--ids", "3"}, R"({"ids":[1,2,3]})"),
      del({"--ids", "007,18446744073709551615,18446744073709551616",
           "--ids=6F1C2A4E-0000-4000-8000-000000000001", "--ids", " -5 ,+5"},
          R"({"ids":[7,18446744073709551615,"18446744073709551616",)"
          R"("6F1C2A4E-0000-4000-8000-000000000001","-5","+5"]})"),
      del({"--filter", "-"}, R"({"filter":{"must":[{"key":"x","range":{"gt":1.10}}]}})",
          "\n{\"must\": [{\"key\": \"x\", \"range\": {\"gt\": 1.10}}]}\n"),
      // The service refuses an empty filter; the client sends it as given.
      del({"--filter", "{}"}, R"({"filter":{}})"),
      refused({"vectordb", "delete-points", "docs"}, exactlyOne),
      refused({"vectordb", "delete-points", "docs", "--ids", "1", "--filter", "{}"}, exactlyOne),
      refused({"vectordb", "delete-points", "docs", "--ids="}, exactlyOne),
      refused({"vectordb", "delete-points", "docs", "--filter", "   "}, "--filter is empty"),
      refused({"vectordb", "delete-points", "docs", "--ids", "1,,2"},
              "a point id cannot be empty; ids are unsigned integers or UUID strings"),
      refused({"vectordb", "delete-points", "docs", "--ids", "1", "--ids", " "},
              "a point id cannot be empty; ids are unsigned integers or UUID strings"),
  });
}

TEST_F(Vectordb, ThePointPathEscapesTheIndexBeforeTheColon) {
  expectCase({.args = {"vectordb", "scroll", "a:b/c"},
              .env = scoped(),
              .routes = {route("POST", kBase + "/a:b%2Fc:scroll").json(200, "{}")},
              .out = "no points\n",
              .requests = {req("POST", kBase + "/a:b%2Fc:scroll", jsonBody("{}"))}});
}

}  // namespace
}  // namespace quorvel::e2e
