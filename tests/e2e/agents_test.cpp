// The agents group: lifecycle commands, compute configuration and plain environment, run as
// the real binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

// Each test gets its own FakePlatform, so routes and the request log start empty per test; tests
// that need isolation inside a loop build further fakes of their own.
class AgentsE2E : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    // Every run in this fixture points the binary at this test's fake with a fixed token, so no
    // command can reach a real service.
    return runQuorvel(args, {{"VYR_API", fake.url()}, {"VYR_TOKEN", "tok"}});
  }
  // The one request the command sent with this method.
  RecordedRequest only(const std::string& method) {
    // Keeps only the requests with this method, so a GET read before a PATCH does not disturb
    // `only("PATCH")`.
    std::vector<RecordedRequest> found;
    for (auto& r : fake.requests()) {
      if (r.method == method) found.push_back(r);
    }
    EXPECT_EQ(found.size(), 1u) << method;
    // On a count mismatch the EXPECT above already failed; returning an empty request (none found)
    // or the first (several) lets the caller's checks still run.
    return found.empty() ? RecordedRequest{} : found[0];
  }
  FakePlatform fake;
};

// ---- Lifecycle --------------------------------------------------------------

TEST_F(AgentsE2E, SetTrafficSendsTargetsInOrderAndRendersTheSplit) {
  // The third answer entry has neither a revision name nor `latest_revision`, which the table
  // renders as "-" and 0%.
  fake.route("POST", "/v1/agents/bot/set-traffic")
      .json(200, R"({"traffic":[{"latest_revision":true,"percent":90},)"
                 R"({"revision_name":"bot-00002","percent":10},{"percent":0}]})");
  // The percent "10%" carries a trailing sign and is still accepted; "latest" becomes
  // `latest_revision:true` rather than a revision name.
  auto r = run({"agents", "set-traffic", "bot", "latest=90", "bot-00002=10%"});
  ASSERT_EQ(r.status, 0) << r;
  auto req = only("POST");
  // Only the two targets given are sent, in argument order, followed by the encoder's newline.
  EXPECT_EQ(req.body, R"({"traffic":[{"latest_revision":true,"percent":90},)"
                      R"({"revision_name":"bot-00002","percent":10}]})"
                      "\n");
  EXPECT_EQ(req.rawQuery, "");
  EXPECT_EQ(r.out,
            "REVISION   PERCENT\n"
            "latest     90%\n"
            "bot-00002  10%\n"
            "-          0%\n");

  // The route stays installed; clearing the log lets `only` see just the second run's POST.
  fake.clearRequests();
  // A leading "@" and spaces around the percent are accepted for latest, while a revision name
  // keeps its surrounding spaces (" my rev ") and a negative percent is sent as given.
  r = run({"agents", "set-traffic", "bot", "@latest= 100% ", " my rev =-5"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(only("POST").body, R"({"traffic":[{"latest_revision":true,"percent":100},)"
                               R"({"revision_name":" my rev ","percent":-5}]})"
                               "\n");
}

TEST_F(AgentsE2E, SetTrafficEmptyAnswerAndBadTargets) {
  // A `traffic` member that is not a list is shown as no targets rather than an error.
  fake.route("POST", "/v1/agents/bot/set-traffic").json(200, R"({"traffic":"odd"})");
  auto r = run({"agents", "set-traffic", "bot", "latest=100"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "no traffic targets\n");

  // Clearing here lets the final emptiness check cover only the rejected runs below.
  fake.clearRequests();
  const std::string hint =
      ": write REVISION=PERCENT, e.g. research-buddy-00002=100, or latest=100 for the newest "
      "revision\n";
  // The rows cover a missing "=", an empty revision name, a non-number percent and a space before
  // "%"; only the first two get the usage hint. Contrast with "100% " above: trailing space is
  // allowed, inner space is not.
  struct Case {
    std::string arg, err;
  } cases[] = {
      {"bot-00002", "Error: invalid traffic target \"bot-00002\"" + hint},
      {"=50", "Error: invalid traffic target \"=50\"" + hint},
      {"latest=half",
       "Error: invalid percent in \"latest=half\": \"half\" is not a whole number\n"},
      {"latest=10 %",
       "Error: invalid percent in \"latest=10 %\": \"10 %\" is not a whole number\n"},
  };
  for (const auto& c : cases) {
    // Each bad target follows a valid one, so a single bad argument refuses the whole command.
    r = run({"agents", "set-traffic", "bot", "latest=50", c.arg});
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // No request at all shows the targets are validated before anything is sent.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentsE2E, RevisionsTableAllPagesAndEmpty) {
  // The empty query matches only the first-page request; the answer's `next_page_token` "p2" makes
  // the command ask again with `page_token=p2`.
  fake.route("GET", "/v1/agents/bot/revisions")
      .query("")
      .json(200, R"({"revisions":[{"name":"bot-00002","generation":2,"traffic_percent":100,)"
                 R"("state":"Active","ready":true,"replicas":0}],"next_page_token":"p2"})");
  fake.route("GET", "/v1/agents/bot/revisions")
      .query("page_token=p2")
      .json(200, R"({"revisions":[{"name":"bot-00001","generation":1,"traffic_percent":0,)"
                 R"("ready":false,"replicas":null}]})");
  auto r = run({"agents", "revisions", "bot"});
  ASSERT_EQ(r.status, 0) << r;
  // Rows from both pages appear in page order; `replicas` null prints "-" and `ready` false prints
  // "no".
  EXPECT_EQ(r.out,
            "NAME       GENERATION  TRAFFIC  READY  REPLICAS\n"
            "bot-00002  2           100%     yes    0\n"
            "bot-00001  1           0%       no     -\n");

  r = run({"agents", "revisions", "bot", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  // The JSON output is one list that still contains the second page's revision.
  EXPECT_NE(r.out.find("\"bot-00001\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.front(), '[');

  // A null `revisions` member counts as empty and gets the not-deployed message.
  fake.route("GET", "/v1/agents/new/revisions").json(200, R"({"revisions":null})");
  r = run({"agents", "revisions", "new"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "no revisions - this agent has not been deployed yet\n");
}

TEST_F(AgentsE2E, MetricsView) {
  // The empty `reason` produces no row, `desired` is not shown (instances prints `current`, 2),
  // and a null `target_concurrency` prints as "platform default".
  fake.route("GET", "/v1/agents/bot/metrics")
      .json(200, R"({"instances":{"current":2,"desired":3},)"
                 R"("readiness":{"state":"Ready","ready":true,"reason":"","message":"all good",)"
                 R"("last_transition_time":"2024-05-01T10:00:00Z"},)"
                 R"("latest_ready_revision":"bot-00002","target_concurrency":null,)"
                 R"("revisions":[{"name":"bot-00002","replicas":2,"latest_ready":true,)"
                 R"("latest_created":true},{"name":"bot-00001","replicas":0}],)"
                 R"("note":"cpu is not reported"})");
  auto r = run({"agents", "metrics", "bot"});
  ASSERT_EQ(r.status, 0) << r;
  // The label column is as wide as the longest label shown plus two spaces; compare the narrower
  // second view where `latest_ready_revision` is absent.
  EXPECT_EQ(r.out,
            "state                  Ready\n"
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
            "cpu is not reported\n");

  // Zero is shown as "0", unlike null above; missing state, readiness and revisions fall back to
  // "-", "no", 0 and the no-revisions line.
  fake.route("GET", "/v1/agents/idle/metrics").json(200, R"({"target_concurrency":0})");
  r = run({"agents", "metrics", "idle"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "state               -\n"
            "ready               no\n"
            "instances           0\n"
            "target_concurrency  0\n"
            "\n"
            "no revisions are running\n");
}

TEST_F(AgentsE2E, SpecPrintsYamlOrTheCompactAnswer) {
  fake.route("GET", "/v1/agents/bot/spec")
      .json(200, R"({"yaml":"apiVersion: v1\nkind: Service\n\n\n"})");
  auto r = run({"agents", "spec", "bot"});
  ASSERT_EQ(r.status, 0) << r;
  // Trailing blank lines of the YAML are trimmed down to one newline.
  EXPECT_EQ(r.out, "apiVersion: v1\nkind: Service\n");

  // Whitespace-only YAML makes the command print the whole answer as compact JSON instead.
  fake.route("GET", "/v1/agents/blank/spec").json(200, R"({"yaml":"  \n","name":"b"})");
  r = run({"agents", "spec", "blank"});
  ASSERT_EQ(r.status, 0) << r;
  // The compact output lists `name` before `yaml`, although the answer listed them the other way
  // round.
  EXPECT_EQ(r.out, "{\"name\":\"b\",\"yaml\":\"  \\n\"}\n");

  r = run({"agents", "spec", "blank", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  // Pretty JSON keeps the answer's member order with two-space indentation.
  EXPECT_EQ(r.out, "{\n  \"yaml\": \"  \\n\",\n  \"name\": \"b\"\n}\n");
}

TEST_F(AgentsE2E, RedeploySecretsAndPaths) {
  // A 202 status counts as success here.
  fake.route("POST", "/v1/agents/bot/redeploy")
      .json(202, R"({"build_id":"b-1","status":"queued"})");
  auto r = run({"agents", "redeploy", "bot"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "build_id  b-1\nstatus    queued\n");
  // Redeploy sends no body at all, not even "{}".
  EXPECT_EQ(only("POST").body, "");

  fake.route("GET", "/v1/agents/bot/secrets").json(200, R"({"keys":["OPENAI_KEY","DB_URL"]})");
  r = run({"agents", "secrets", "get", "bot"});
  ASSERT_EQ(r.status, 0) << r;
  // Keys print one per line in the answer's order, not sorted.
  EXPECT_EQ(r.out, "OPENAI_KEY\nDB_URL\n");
  r = run({"agents", "secrets", "get", "bot", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"keys\": [\n    \"OPENAI_KEY\",\n    \"DB_URL\"\n  ]\n}\n");

  fake.route("GET", "/v1/agents/none/secrets").json(200, R"({})");
  r = run({"agents", "secrets", "get", "none"});
  // An answer without `keys` gets the no-secrets message.
  EXPECT_EQ(r.out, "no secrets configured\n");

  // A slash in a name stays inside one path level.
  fake.route("GET", "/v1/agents/a%2Fb/spec").json(200, R"({"yaml":"x: 1"})");
  // The slash is sent encoded as %2F, so the name cannot add a path segment.
  r = run({"agents", "spec", "a/b"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "x: 1\n");

  // A refusal is the service's error, nothing on standard output.
  fake.route("GET", "/v1/agents/gone/metrics").json(404, R"({"error":"agent not found"})");
  r = run({"agents", "metrics", "gone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The error quotes the HTTP status and the raw answer body.
  EXPECT_EQ(r.err, "Error: workload-api returned 404: {\"error\":\"agent not found\"}\n");
}

// Each answer has members of the wrong type or out of range, and the command still exits 0. For
// example, `generation` 1e99 shows 0, `replicas` "3" shows "-", `ready` "yes" shows "no",
// `current` 1e20 shows 0, `target_concurrency` 2^63 (one past the int64 maximum) shows "platform
// default" and a numeric `note` is dropped.
TEST_F(AgentsE2E, MistypedAnswerMembersShowAsEmptyCells) {
  struct Case {
    const char* route;
    std::vector<std::string> args;
    std::string answer, out;
  } cases[] = {
      {"/v1/agents/bot/revisions",
       {"agents", "revisions", "bot"},
       R"({"revisions":[null,5,{"name":[1],"generation":1e99,"replicas":"3","ready":"yes"}]})",
       "NAME  GENERATION  TRAFFIC  READY  REPLICAS\n"
       "      0           0%       no     -\n"
       "      0           0%       no     -\n"
       "      0           0%       no     -\n"},
      {"/v1/agents/bot/metrics",
       {"agents", "metrics", "bot"},
       R"({"instances":{"current":1e20},"readiness":[1],"revisions":{},)"
       R"("target_concurrency":9223372036854775808,"note":7})",
       "state               -\nready               no\ninstances           0\n"
       "target_concurrency  platform default\n\nno revisions are running\n"},
      {"/v1/agents/bot/metrics",
       {"agents", "metrics", "bot"},
       "[]",
       "state               -\nready               no\ninstances           0\n"
       "target_concurrency  platform default\n\nno revisions are running\n"},
      {"/v1/agents/bot/spec", {"agents", "spec", "bot"}, R"({"yaml":5})", "{\"yaml\":5}\n"},
      {"/v1/agents/bot/secrets",
       {"agents", "secrets", "get", "bot"},
       R"({"keys":"K"})",
       "no secrets configured\n"},
      {"/v1/agents/bot/config",
       {"agents", "config", "get", "bot"},
       R"({"config":{"min_scale":null,"resources":null}})",
       "no compute overrides - this agent runs on the platform defaults\n"},
  };
  // The two metrics rows expect identical output, so the row with "[]" passes whichever of the two
  // metrics routes answers it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fake.route("GET", c.route).json(200, c.answer);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(AgentsE2E, DotNamesNeverReachAnotherPath) {
  // A ".." name is refused before any request, so it cannot step up to another API path.
  auto r = run({"agents", "spec", ".."});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(fake.requests().empty());
}

// ---- Compute configuration -----------------------------------------------------

TEST_F(AgentsE2E, ConfigSetMergesTheCurrentResourcesBlock) {
  // The current config has `max_scale` 5, yet the PATCH carries only the resources block, so
  // untouched settings are not resent.
  fake.route("GET", "/v1/agents/bot/config")
      .json(200, R"({"config":{"max_scale":5,"resources":{"requests":{"memory":"1Gi"},)"
                 R"("limits":{"cpu":"1"}}}})");
  fake.route("PATCH", "/v1/agents/bot/config")
      .json(200, R"({"config":{"min_scale":0,"max_scale":0,"container_concurrency":0,)"
                 R"("timeout_seconds":30,"resources":{"requests":{"zeta":"1","memory":"1Gi",)"
                 R"("cpu":"500m"},"limits":{"cpu":"1"}}}})");
  // Changing a resource flag makes the command read the config first (GET), then PATCH; the order
  // is checked below.
  auto r = run({"agents", "config", "set", "bot", "--cpu", "500m"});
  ASSERT_EQ(r.status, 0) << r;
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[1].method, "PATCH");
  // The sent resources block merges the new `requests.cpu` into the current `memory` and keeps
  // `limits`; members are written in sorted order (`limits` before `requests`, `cpu` before
  // `memory`).
  EXPECT_EQ(reqs[1].body,
            R"({"resources":{"limits":{"cpu":"1"},"requests":{"cpu":"500m","memory":"1Gi"}}})"
            "\n");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  // The view comes from the PATCH answer: 0 for `max_scale` and `container_concurrency` gets an
  // explanatory suffix, 0 for `min_scale` does not, and resource keys are sorted (`zeta` last).
  EXPECT_EQ(r.out,
            "min_scale              0\n"
            "max_scale              0 (unbounded)\n"
            "container_concurrency  0 (platform default)\n"
            "timeout_seconds        30\n"
            "requests.cpu           500m\n"
            "requests.memory        1Gi\n"
            "requests.zeta          1\n"
            "limits.cpu             1\n");
}

TEST_F(AgentsE2E, ConfigSetBodies) {
  struct Case {
    const char* name;
    // An empty `current` also installs no GET route, so a command that read the config anyway
    // would not get this answer.
    std::string current;  // the GET answer ("" when no read is expected)
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {"only max-scale 0", "", {"--max-scale", "0"}, R"({"scaling":{"max_scale":0}})"},
      {"scaling, timeout and an empty size",
       "",
       {"--min-scale", "1", "--concurrency", "4", "--timeout", "0", "--size="},
       R"({"scaling":{"container_concurrency":4,"min_scale":1},"size":"","timeout_seconds":0})"},
      {"emptying the last entry sends an empty block",
       R"({"config":{"resources":{"requests":{"memory":"1Gi"}}}})",
       {"--memory="},
       R"({"resources":{}})"},
      {"an absent config reads as empty",
       R"({"config":null})",
       {"--cpu-limit", "2", "--memory-limit", "2Gi", "--max-scale", "3"},
       R"({"resources":{"limits":{"cpu":"2","memory":"2Gi"}},"scaling":{"max_scale":3}})"},
      {"an absent resources member reads as empty",
       R"({"config":{"min_scale":1}})",
       {"--memory", "512Mi"},
       R"({"resources":{"requests":{"memory":"512Mi"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per row keeps each row's routes and request log apart.
    FakePlatform f;
    if (!c.current.empty()) f.route("GET", "/v1/agents/bot/config").json(200, c.current);
    f.route("PATCH", "/v1/agents/bot/config").json(200, R"({"config":{"max_scale":0}})");
    std::vector<std::string> args = {"agents", "config", "set", "bot"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = runQuorvel(args, {{"VYR_API", f.url()}, {"VYR_TOKEN", "tok"}});
    ASSERT_EQ(r.status, 0) << r;
    auto reqs = f.requests();
    // The count shows whether the config was read: flags that touch no resource send only the
    // PATCH.
    ASSERT_EQ(reqs.size(), c.current.empty() ? 1u : 2u);
    EXPECT_EQ(reqs.back().method, "PATCH");
    EXPECT_EQ(reqs.back().body, c.body + "\n");
    // The fixed PATCH answer makes every row print the same single line.
    EXPECT_EQ(r.out, "max_scale  0 (unbounded)\n");
  }
}

TEST_F(AgentsE2E, ConfigSetRefusesAnUnreadableEnvelopeAndSendsNothing) {
  const std::string prefix = "Error: reading the current resource envelope before changing it: ";
  struct Case {
    const char* name;
    int status;
    std::string answer;
  } cases[] = {
      {"requests is not a map", 200, R"({"config":{"resources":{"requests":"lots"}}})"},
      {"a quantity is not text", 200, R"({"config":{"resources":{"limits":{"cpu":1}}}})"},
      {"config is not an object", 200, R"({"config":[1]})"},
      {"the answer is a list", 200, R"([])"},
      {"the read is refused", 500, R"(boom)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    f.route("GET", "/v1/agents/bot/config").json(c.status, c.answer);
    // `--max-scale` alone would need no read, but combined with `--cpu` a bad read still blocks
    // the whole update.
    auto r = runQuorvel({"agents", "config", "set", "bot", "--cpu", "1", "--max-scale", "2"},
                        {{"VYR_API", f.url()}, {"VYR_TOKEN", "tok"}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // Only GETs may appear, meaning no PATCH was sent after the failed read.
    for (const auto& q : f.requests()) EXPECT_EQ(q.method, "GET");
  }
  FakePlatform f;
  f.route("GET", "/v1/agents/bot/config").json(500, "boom");
  auto r = runQuorvel({"agents", "config", "set", "bot", "--memory", "1Gi"},
                      {{"VYR_API", f.url()}, {"VYR_TOKEN", "tok"}});
  // For a refused read the message ends with the service's status and body.
  EXPECT_EQ(r.err, prefix + "workload-api returned 500: boom\n");
}

TEST_F(AgentsE2E, ConfigGetView) {
  // An answer with no `config` member gets the no-overrides message.
  fake.route("GET", "/v1/agents/plain/config").json(200, R"({"name":"plain"})");
  auto r = run({"agents", "config", "get", "plain"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "no compute overrides - this agent runs on the platform defaults\n");

  fake.route("GET", "/v1/agents/bot/config")
      .json(200, R"({"config":{"min_scale":1,"max_scale":4,"container_concurrency":8,)"
                 R"("resources":{"limits":{"memory":"2Gi","cpu":"2"}}}})");
  r = run({"agents", "config", "get", "bot"});
  ASSERT_EQ(r.status, 0) << r;
  // Absent settings such as `timeout_seconds` are left out, and limits are listed in key order
  // (`cpu` before `memory`).
  EXPECT_EQ(r.out,
            "min_scale              1\n"
            "max_scale              4\n"
            "container_concurrency  8\n"
            "limits.cpu             2\n"
            "limits.memory          2Gi\n");
}

// ---- Plain environment -----------------------------------------------------------

TEST_F(AgentsE2E, EnvSetBodiesAndView) {
  fake.route("PATCH", "/v1/agents/bot/env").json(200, R"({"env":{"B":"","A":"3=x"}})");
  // "A" is given twice and the later "A=3=x" wins, split at the first "=" so the value is "3=x".
  // "B=" sets an empty value, and "Y,Z" stays one key to remove.
  auto r = run(
      {"agents", "env", "set", "bot", "A=1", "B=", "A=3=x", "--remove", "X", "--remove", "Y,Z"});
  ASSERT_EQ(r.status, 0) << r;
  // `remove` keeps argument order while the `set` keys are sorted.
  EXPECT_EQ(only("PATCH").body, R"({"remove":["X","Y,Z"],"set":{"A":"3=x","B":""}})"
                                "\n");
  // The view sorts keys (A before B) although the answer listed B first.
  EXPECT_EQ(r.out, "A  3=x\nB  \n");

  fake.clearRequests();
  fake.route("PATCH", "/v1/agents/bot/env").json(200, R"({"env":{}})");
  r = run({"agents", "env", "set", "bot", "--remove", "OLD"});
  ASSERT_EQ(r.status, 0) << r;
  // With only removals the body has no `set` member.
  EXPECT_EQ(only("PATCH").body, R"({"remove":["OLD"]})"
                                "\n");
  EXPECT_EQ(r.out, "no environment variables\n");
}

TEST_F(AgentsE2E, EnvGet) {
  // A null `env` gives the empty message; `-o json` prints the answer as received, extra members
  // included.
  fake.route("GET", "/v1/agents/bot/env").json(200, R"({"env":null,"x":1})");
  auto r = run({"agents", "env", "get", "bot"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "no environment variables\n");
  r = run({"agents", "env", "get", "bot", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"env\": null,\n  \"x\": 1\n}\n");
}

// ---- Local refusals -------------------------------------------------------------

TEST_F(AgentsE2E, UpdatesWithNothingToChangeSendNoRequest) {
  // The conflict is raised even when `--size` and a resource flag are given empty values, as the
  // `--size=`/`--cpu=` row shows.
  const std::string sizeConflict =
      "Error: --size sets CPU and memory together; do not pass --cpu, --memory, --cpu-limit or "
      "--memory-limit alongside it.\nRun 'quorvel platform limits' to see what each size "
      "resolves to\n";
  struct Case {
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
    auto r = runQuorvel(c.args, {{"VYR_TOKEN", "tok"}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // The same run with a reachable fake must give the same message, and the final check confirms
    // nothing reached it.
    r = run(c.args);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace quorvel::e2e
