// The agents group: lifecycle commands, compute configuration and plain environment, run as
// the real binary against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class AgentsE2E : public CommandCases {};

// ---- Lifecycle --------------------------------------------------------------

TEST_F(AgentsE2E, SetTrafficSendsTargetsInOrderAndRendersTheSplit) {
  const std::string path = "/v1/agents/bot/set-traffic";
  // The third target has neither latest_revision nor revision_name, so its table row starts with
  // "-". Both cells share this answer, so the output does not depend on what was sent.
  const CaseRoute split =
      route("POST", path)
          .json(200, R"({"traffic":[{"latest_revision":true,"percent":90},)"
                     R"({"revision_name":"bot-00002","percent":10},{"percent":0}]})");
  const std::string table =
      "REVISION   PERCENT\n"
      "latest     90%\n"
      "bot-00002  10%\n"
      "-          0%\n";
  // Targets are sent in argument order. "latest" maps to latest_revision true, and a trailing % is
  // dropped from the percent.
  expectCases({
      {.args = {"agents", "set-traffic", "bot", "latest=90", "bot-00002=10%"},
       .routes = {split},
       .out = table,
       .requests = {req("POST", path,
                        jsonBody(R"({"traffic":[{"latest_revision":true,"percent":90},)"
                                 R"({"revision_name":"bot-00002","percent":10}]})"))
                        .query("")}},
      {.args = {"agents", "set-traffic", "bot", "@latest= 100% ", " my rev =-5"},
       .routes = {split},
       .out = table,
       .requests = {req("POST", path,
                        jsonBody(R"({"traffic":[{"latest_revision":true,"percent":100},)"
                                 R"({"revision_name":" my rev ","percent":-5}]})"))}},
  });
}

TEST_F(AgentsE2E, SetTrafficEmptyAnswerAndBadTargets) {
  // A traffic member that is not a list renders as having no targets.
  expectCase(
      {.args = {"agents", "set-traffic", "bot", "latest=100"},
       .routes = {route("POST", "/v1/agents/bot/set-traffic").json(200, R"({"traffic":"odd"})")},
       .out = "no traffic targets\n"});

  const std::string hint =
      ": write REVISION=PERCENT, e.g. research-buddy-00002=100, or latest=100 for the newest "
      "revision\n";
  // A target without "=" or with an empty revision gets the hint. A percent that does not parse as
  // a whole number gets the second message. "10 %" fails because the space sits inside the value,
  // not around it.
  struct Bad {
    std::string arg, err;
  } bad[] = {
      {"bot-00002", "Error: invalid traffic target \"bot-00002\"" + hint},
      {"=50", "Error: invalid traffic target \"=50\"" + hint},
      {"latest=half",
       "Error: invalid percent in \"latest=half\": \"half\" is not a whole number\n"},
      {"latest=10 %",
       "Error: invalid percent in \"latest=10 %\": \"10 %\" is not a whole number\n"},
  };
  // The valid "latest=50" comes first, so each bad target shows that every argument is checked
  // before anything is sent.
  for (const auto& b : bad) {
    expectCase({.args = {"agents", "set-traffic", "bot", "latest=50", b.arg},
                .err = b.err,
                .status = 1,
                .requests = noRequests});
  }
}

TEST_F(AgentsE2E, RevisionsTableAllPagesAndEmpty) {
  // The first route matches only a request with no query and the second only page_token=p2.
  // Printing both rows therefore shows the command follows next_page_token and joins the pages.
  const std::vector<CaseRoute> pages = {
      route("GET", "/v1/agents/bot/revisions")
          .query("")
          .json(200, R"({"revisions":[{"name":"bot-00002","generation":2,"traffic_percent":100,)"
                     R"("state":"Active","ready":true,"replicas":0}],"next_page_token":"p2"})"),
      route("GET", "/v1/agents/bot/revisions")
          .query("page_token=p2")
          .json(200, R"({"revisions":[{"name":"bot-00001","generation":1,"traffic_percent":0,)"
                     R"("ready":false,"replicas":null}]})"),
  };
  // Replicas 0 prints "0" while null prints "-". Ready prints yes/no, and traffic gains "%". The
  // JSON cell starts with "[" and contains the second page's name, so the output is the merged
  // list rather than the first answer. A null revisions member gives the not-deployed message.
  expectCases({
      {.args = {"agents", "revisions", "bot"},
       .routes = pages,
       .out = "NAME       GENERATION  TRAFFIC  READY  REPLICAS\n"
              "bot-00002  2           100%     yes    0\n"
              "bot-00001  1           0%       no     -\n"},
      {.args = {"agents", "revisions", "bot", "-o", "json"},
       .routes = pages,
       .out = AllOf(StartsWith("["), HasSubstr("\"bot-00001\""))},
      {.args = {"agents", "revisions", "new"},
       .routes = {route("GET", "/v1/agents/new/revisions").json(200, R"({"revisions":null})")},
       .out = "no revisions - this agent has not been deployed yet\n"},
  });
}

TEST_F(AgentsE2E, MetricsView) {
  // Instances shows current (2), not desired (3). The empty reason is left out. ready_since comes
  // from last_transition_time. A null target_concurrency reads "platform default". Missing latest
  // flags print "no". The note follows after a blank line.
  expectCases({
      {.args = {"agents", "metrics", "bot"},
       .routes = {route("GET", "/v1/agents/bot/metrics")
                      .json(200, R"({"instances":{"current":2,"desired":3},)"
                                 R"("readiness":{"state":"Ready","ready":true,"reason":"",)"
                                 R"("message":"all good",)"
                                 R"("last_transition_time":"2024-05-01T10:00:00Z"},)"
                                 R"("latest_ready_revision":"bot-00002","target_concurrency":null,)"
                                 R"("revisions":[{"name":"bot-00002","replicas":2,)"
                                 R"("latest_ready":true,"latest_created":true},)"
                                 R"({"name":"bot-00001","replicas":0}],)"
                                 R"("note":"cpu is not reported"})")},
       .out = "state                  Ready\n"
              "ready                  yes\n"
              "message                all good\n"
              "ready_since            2024-05-01T10:00:00Z\n"
              "instances              2\n"
              "latest_ready_revision  bot-00002\n"
              "target_concurrency     platform default\n"
              "\n"
              "REVISION   REPLICAS  LATEST_READY  LATEST_CREATED\n"
              "bot-00002  2         yes           yes\n"
              "bot-00001  0         no            no\n"
              "\n"
              "cpu is not reported\n"},
      {.args = {"agents", "metrics", "idle"},
       .routes = {route("GET", "/v1/agents/idle/metrics").json(200, R"({"target_concurrency":0})")},
       .out = "state               -\n"
              "ready               no\n"
              "instances           0\n"
              "target_concurrency  0\n"
              "\n"
              "no revisions are running\n"},
  });
}

TEST_F(AgentsE2E, SpecPrintsYamlOrTheCompactAnswer) {
  // The yaml member is only whitespace, so the plain view falls back to the answer as compact JSON
  // with sorted keys (name before yaml). -o json keeps the answer's order.
  const CaseRoute blank =
      route("GET", "/v1/agents/blank/spec").json(200, R"({"yaml":"  \n","name":"b"})");
  // Trailing blank lines of the yaml are cut down to a single final newline.
  expectCases({
      {.args = {"agents", "spec", "bot"},
       .routes = {route("GET", "/v1/agents/bot/spec")
                      .json(200, R"({"yaml":"apiVersion: v1\nkind: Service\n\n\n"})")},
       .out = "apiVersion: v1\nkind: Service\n"},
      {.args = {"agents", "spec", "blank"},
       .routes = {blank},
       .out = "{\"name\":\"b\",\"yaml\":\"  \\n\"}\n"},
      {.args = {"agents", "spec", "blank", "-o", "json"},
       .routes = {blank},
       .out = "{\n  \"yaml\": \"  \\n\",\n  \"name\": \"b\"\n}\n"},
  });
}

TEST_F(AgentsE2E, RedeploySecretsAndPaths) {
  const CaseRoute secrets =
      route("GET", "/v1/agents/bot/secrets").json(200, R"({"keys":["OPENAI_KEY","DB_URL"]})");
  // The redeploy request is expected with an empty body. The 202 answer is printed as aligned
  // key/value lines.
  expectCases({
      {.args = {"agents", "redeploy", "bot"},
       .routes = {route("POST", "/v1/agents/bot/redeploy")
                      .json(202, R"({"build_id":"b-1","status":"queued"})")},
       .out = "build_id  b-1\nstatus    queued\n",
       .requests = {req("POST", "/v1/agents/bot/redeploy", "")}},
      {.args = {"agents", "secrets", "get", "bot"},
       .routes = {secrets},
       .out = "OPENAI_KEY\nDB_URL\n"},
      {.args = {"agents", "secrets", "get", "bot", "-o", "json"},
       .routes = {secrets},
       .out = "{\n  \"keys\": [\n    \"OPENAI_KEY\",\n    \"DB_URL\"\n  ]\n}\n"},
      {.args = {"agents", "secrets", "get", "none"},
       .routes = {route("GET", "/v1/agents/none/secrets").json(200, R"({})")},
       .out = "no secrets configured\n"},
      {.name = "a slash in a name stays inside one path level",
       .args = {"agents", "spec", "a/b"},
       .routes = {route("GET", "/v1/agents/a%2Fb/spec").json(200, R"({"yaml":"x: 1"})")},
       .out = "x: 1\n"},
      {.name = "a refusal is the service's error, nothing on standard output",
       .args = {"agents", "metrics", "gone"},
       .routes =
           {route("GET", "/v1/agents/gone/metrics").json(404, R"({"error":"agent not found"})")},
       .err = "Error: workload-api returned 404: {\"error\":\"agent not found\"}\n",
       .status = 1},
  });
}

TEST_F(AgentsE2E, MistypedAnswerMembersShowAsEmptyCells) {
  // Shared by both mistyped metrics cells: every value falls back to its default, and
  // target_concurrency reads "platform default".
  const std::string idle =
      "state               -\nready               no\ninstances           0\n"
      "target_concurrency  platform default\n\nno revisions are running\n";
  // Each of null, 5 and the mistyped object yields one row of defaults: an empty name, generation
  // 0 (1e99 does not fit), 0%, "no" and "-". Quoted "3" and "yes" are not converted.
  expectCases({
      {.args = {"agents", "revisions", "bot"},
       .routes = {route("GET", "/v1/agents/bot/revisions")
                      .json(200, R"({"revisions":[null,5,{"name":[1],"generation":1e99,)"
                                 R"("replicas":"3","ready":"yes"}]})")},
       .out = "NAME  GENERATION  TRAFFIC  READY  REPLICAS\n"
              "      0           0%       no     -\n"
              "      0           0%       no     -\n"
              "      0           0%       no     -\n"},
      {.name = "metrics with mistyped members",
       .args = {"agents", "metrics", "bot"},
       .routes = {route("GET", "/v1/agents/bot/metrics")
                      .json(200, R"({"instances":{"current":1e20},"readiness":[1],)"
                                 R"("revisions":{},"target_concurrency":9223372036854775808,)"
                                 R"("note":7})")},
       .out = idle},
      {.name = "metrics as a list",
       .args = {"agents", "metrics", "bot"},
       .routes = {route("GET", "/v1/agents/bot/metrics").json(200, "[]")},
       .out = idle},
      {.args = {"agents", "spec", "bot"},
       .routes = {route("GET", "/v1/agents/bot/spec").json(200, R"({"yaml":5})")},
       .out = "{\"yaml\":5}\n"},
      {.args = {"agents", "secrets", "get", "bot"},
       .routes = {route("GET", "/v1/agents/bot/secrets").json(200, R"({"keys":"K"})")},
       .out = "no secrets configured\n"},
      {.args = {"agents", "config", "get", "bot"},
       .routes = {route("GET", "/v1/agents/bot/config")
                      .json(200, R"({"config":{"min_scale":null,"resources":null}})")},
       .out = "no compute overrides - this agent runs on the platform defaults\n"},
  });
}

TEST_F(AgentsE2E, DotNamesNeverReachAnotherPath) {
  // ".." is refused locally with no request sent. Escaping it would not help, because ".." is a
  // dot segment that URL resolution removes along with the level before it.
  expectCase({.args = {"agents", "spec", ".."},
              .err = StartsWith("Error: "),
              .status = 1,
              .requests = noRequests});
}

// ---- Compute configuration -----------------------------------------------------

const std::string kConfig = "/v1/agents/bot/config";

TEST_F(AgentsE2E, ConfigSetMergesTheCurrentResourcesBlock) {
  // Changing one resource first reads the current config, then PATCHes the whole resources block.
  // requests.memory and limits.cpu are kept and requests.cpu is added. max_scale 5 is not sent
  // because scaling was not touched. The view comes from the PATCH answer: resource keys are
  // flattened and sorted, answer-only keys such as zeta are included, and 0 scale and concurrency
  // values get explanations.
  expectCase({.args = {"agents", "config", "set", "bot", "--cpu", "500m"},
              .routes = {route("GET", kConfig)
                             .json(200, R"({"config":{"max_scale":5,"resources":{"requests":)"
                                        R"({"memory":"1Gi"},"limits":{"cpu":"1"}}}})"),
                         route("PATCH", kConfig)
                             .json(200, R"({"config":{"min_scale":0,"max_scale":0,)"
                                        R"("container_concurrency":0,"timeout_seconds":30,)"
                                        R"("resources":{"requests":{"zeta":"1","memory":"1Gi",)"
                                        R"("cpu":"500m"},"limits":{"cpu":"1"}}}})")},
              .out = "min_scale              0\n"
                     "max_scale              0 (unbounded)\n"
                     "container_concurrency  0 (platform default)\n"
                     "timeout_seconds        30\n"
                     "requests.cpu           500m\n"
                     "requests.memory        1Gi\n"
                     "requests.zeta          1\n"
                     "limits.cpu             1\n",
              .requests = {req("GET", kConfig),
                           req("PATCH", kConfig,
                               jsonBody(R"({"resources":{"limits":{"cpu":"1"},)"
                                        R"("requests":{"cpu":"500m","memory":"1Gi"}}})"))
                               .header("Content-Type", "application/json")}});
}

TEST_F(AgentsE2E, ConfigSetBodies) {
  // Every cell shares one PATCH answer, so these cells check only the bodies sent.
  const CaseRoute patched = route("PATCH", kConfig).json(200, R"({"config":{"max_scale":0}})");
  const std::string out = "max_scale  0 (unbounded)\n";
  auto set = [](std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"agents", "config", "set", "bot"});
    return flags;
  };
  auto current = [](std::string answer) { return route("GET", kConfig).json(200, answer); };
  auto patch = [](std::string body) { return req("PATCH", kConfig, jsonBody(body)); };
  // Scaling-only flags send no GET. "--size=" sends an explicit empty size, and --timeout 0 is
  // sent rather than dropped.
  expectCases({
      {.name = "only max-scale 0",
       .args = set({"--max-scale", "0"}),
       .routes = {patched},
       .out = out,
       .requests = {patch(R"({"scaling":{"max_scale":0}})")}},
      {.name = "scaling, timeout and an empty size",
       .args = set({"--min-scale", "1", "--concurrency", "4", "--timeout", "0", "--size="}),
       .routes = {patched},
       .out = out,
       .requests = {patch(R"({"scaling":{"container_concurrency":4,"min_scale":1},"size":"",)"
                          R"("timeout_seconds":0})")}},
      {.name = "emptying the last entry sends an empty block",
       .args = set({"--memory="}),
       .routes = {current(R"({"config":{"resources":{"requests":{"memory":"1Gi"}}}})"), patched},
       .out = out,
       .requests = {req("GET", kConfig), patch(R"({"resources":{}})")}},
      {.name = "an absent config reads as empty",
       .args = set({"--cpu-limit", "2", "--memory-limit", "2Gi", "--max-scale", "3"}),
       .routes = {current(R"({"config":null})"), patched},
       .out = out,
       .requests = {req("GET", kConfig),
                    patch(R"({"resources":{"limits":{"cpu":"2","memory":"2Gi"}},)"
                          R"("scaling":{"max_scale":3}})")}},
      {.name = "an absent resources member reads as empty",
       .args = set({"--memory", "512Mi"}),
       .routes = {current(R"({"config":{"min_scale":1}})"), patched},
       .out = out,
       .requests = {req("GET", kConfig),
                    patch(R"({"resources":{"requests":{"memory":"512Mi"}}})")}},
  });
}

TEST_F(AgentsE2E, ConfigSetRefusesAnUnreadableEnvelopeAndSendsNothing) {
  const std::string prefix = "Error: reading the current resource envelope before changing it: ";
  // Every case breaks the shape that the merge needs. Each is refused after the GET and before any
  // PATCH, even though --max-scale alone would need no read.
  struct Unreadable {
    const char* name;
    std::string answer;
  } cases[] = {
      {"requests is not a map", R"({"config":{"resources":{"requests":"lots"}}})"},
      {"a quantity is not text", R"({"config":{"resources":{"limits":{"cpu":1}}}})"},
      {"config is not an object", R"({"config":[1]})"},
      {"the answer is a list", R"([])"},
  };
  for (const auto& c : cases) {
    expectCase({.name = c.name,
                .args = {"agents", "config", "set", "bot", "--cpu", "1", "--max-scale", "2"},
                .routes = {route("GET", kConfig).json(200, c.answer)},
                .err = StartsWith(prefix),
                .status = 1,
                .requests = {req("GET", kConfig)}});
  }
  // A failing read is refused with the service's status and body after the same prefix. This holds
  // both with and without a scaling flag alongside.
  for (auto args : std::vector<std::vector<std::string>>{{"--cpu", "1", "--max-scale", "2"},
                                                         {"--memory", "1Gi"}}) {
    args.insert(args.begin(), {"agents", "config", "set", "bot"});
    expectCase({.name = "the read is refused",
                .args = args,
                .routes = {route("GET", kConfig).json(500, "boom")},
                .err = prefix + "workload-api returned 500: boom\n",
                .status = 1,
                .requests = {req("GET", kConfig)}});
  }
}

TEST_F(AgentsE2E, ConfigGetView) {
  // An answer with no config member means no overrides. Flattened limits print sorted, cpu before
  // memory.
  expectCases({
      {.args = {"agents", "config", "get", "plain"},
       .routes = {route("GET", "/v1/agents/plain/config").json(200, R"({"name":"plain"})")},
       .out = "no compute overrides - this agent runs on the platform defaults\n"},
      {.args = {"agents", "config", "get", "bot"},
       .routes = {route("GET", kConfig)
                      .json(200, R"({"config":{"min_scale":1,"max_scale":4,)"
                                 R"("container_concurrency":8,)"
                                 R"("resources":{"limits":{"memory":"2Gi","cpu":"2"}}}})")},
       .out = "min_scale              1\n"
              "max_scale              4\n"
              "container_concurrency  8\n"
              "limits.cpu             2\n"
              "limits.memory          2Gi\n"},
  });
}

// ---- Plain environment -----------------------------------------------------------

TEST_F(AgentsE2E, EnvSetBodiesAndView) {
  const std::string env = "/v1/agents/bot/env";
  // "B=" sets an empty value. A later "A=3=x" overrides "A=1", splitting at the first "=".
  // --remove values are sent as given, so "Y,Z" stays one key. The view prints the answer sorted
  // by key.
  expectCases({
      {.args = {"agents", "env", "set", "bot", "A=1", "B=", "A=3=x", "--remove", "X", "--remove",
                "Y,Z"},
       .routes = {route("PATCH", env).json(200, R"({"env":{"B":"","A":"3=x"}})")},
       .out = "A  3=x\nB  \n",
       .requests = {req("PATCH", env,
                        jsonBody(R"({"remove":["X","Y,Z"],"set":{"A":"3=x","B":""}})"))}},
      {.args = {"agents", "env", "set", "bot", "--remove", "OLD"},
       .routes = {route("PATCH", env).json(200, R"({"env":{}})")},
       .out = "no environment variables\n",
       .requests = {req("PATCH", env, jsonBody(R"({"remove":["OLD"]})"))}},
  });
}

TEST_F(AgentsE2E, EnvGet) {
  // A null env counts as none. -o json still prints the whole answer, including the extra x
  // member.
  const CaseRoute empty = route("GET", "/v1/agents/bot/env").json(200, R"({"env":null,"x":1})");
  expectCases({
      {.args = {"agents", "env", "get", "bot"},
       .routes = {empty},
       .out = "no environment variables\n"},
      {.args = {"agents", "env", "get", "bot", "-o", "json"},
       .routes = {empty},
       .out = "{\n  \"env\": null,\n  \"x\": 1\n}\n"},
  });
}

// ---- Local refusals -------------------------------------------------------------

TEST_F(AgentsE2E, UpdatesWithNothingToChangeSendNoRequest) {
  // The conflict depends on which flags are present, not on their values: "--size=" with "--cpu="
  // is refused too.
  const std::string sizeConflict =
      "Error: --size sets CPU and memory together; do not pass --cpu, --memory, --cpu-limit or "
      "--memory-limit alongside it.\nRun 'quorvel platform limits' to see what each size "
      "resolves to\n";
  // Each refusal needs no answer from the service: an empty flag set, a size conflict, an empty
  // key ("=x") or a pair without "=", even when --remove is also given.
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"agents", "config", "set", "bot"},
       "Error: nothing to set: pass at least one of --size, --min-scale, --max-scale, "
       "--concurrency, --timeout, --cpu, --memory, --cpu-limit, --memory-limit\n"},
      {{"agents", "config", "set", "bot", "--size", "small", "--memory-limit", "1Gi"},
       sizeConflict},
      {{"agents", "config", "set", "bot", "--size=", "--cpu="}, sizeConflict},
      {{"agents", "env", "set", "bot"},
       "Error: nothing to do: pass KEY=VALUE pairs to set, --remove KEY to unset, or both\n"},
      {{"agents", "env", "set", "bot", "A=1", "=x"}, "Error: invalid KEY=VALUE pair: \"=x\"\n"},
      {{"agents", "env", "set", "bot", "NOEQUALS", "--remove", "X"},
       "Error: invalid KEY=VALUE pair: \"NOEQUALS\"\n"},
  };
  for (const auto& c : cases) {
    // No address at all: a refusal that built a client would fail differently.
    expectCase({.name = "no address",
                .args = c.args,
                .env = {{"VYR_API", unset}},
                .err = c.err,
                .status = 1});
    // With the default address, the same refusal is also checked to send no request.
    expectCase({.args = c.args, .err = c.err, .status = 1, .requests = noRequests});
  }
}

}  // namespace
}  // namespace quorvel::e2e
