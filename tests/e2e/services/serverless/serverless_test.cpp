// serverless: the service commands, their tables and the settings body of
// create and update, run against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;

// Project ID that every happy-path case puts in VYR_PROJECT; the cases built on it that list their
// requests expect only calls under P, while the refusal cases use the slug "my-project" instead.
const std::string kProject = "0b5e3c9a-1111-4222-8333-444455556666";
// Prefix for every route and expected request. It is built from kProject during static
// initialization, which works because kProject is defined earlier in this same file.
const std::string P = "/v1/projects/" + kProject;
const Env kEnv = {{"VYR_PROJECT", kProject}};

// Canned service answer shared by the get, create, update and set-traffic cases. It carries both
// url and external_url, so kApiRow shows which one the table prefers.
const std::string kApiAnswer =
    R"({"name":"api","state":"Ready","published":true,"url":"http://api.internal","external_url":"https://api.example"})";
// Row printed for kApiAnswer. published true prints as "yes", and the URL column prefers
// external_url (the list case with only url shows url as the fallback). Each column is padded to
// its widest cell plus two spaces: "NAME" is 4 wide, so "api" gets 3 trailing spaces to reach 6.
const std::string kApiRow =
    "NAME  STATE  PUBLISHED  URL\n"
    "api   Ready  yes        https://api.example\n";

// Fixture with nothing of its own; every test hands its cases to expectCases from CommandCases.
class Serverless : public CommandCases {};

// ---- The settings body ------------------------------------------------------------

TEST_F(Serverless, SettingsFlagsBecomeTheBody) {
  // One update row: the flags appended after "serverless update api", and the exact JSON body the
  // PATCH must carry.
  struct Row {
    std::vector<std::string> flags;
    std::string body;
  };
  // Rules these rows pin down. Values are sent as given, so an empty --image and an untrimmed "
  // 1Gi " survive, and zeros (--concurrency 0, --timeout 0) are sent rather than dropped. Repeated
  // --command or --arg keep commas inside one item. --env splits at the first '=' ("A=x=y" gives
  // A="x=y"), the last value of a repeated key wins, and keys come out sorted (B given first, A
  // listed first). env_from lists secrets before config maps whatever the flag order.
  // --publish=false still sends an empty host. Each resource flag fills only its own requests or
  // limits member.
  const std::vector<Row> updates = {
      {{"--image", ""}, R"({"image":""})"},
      {{"--command", "/bin/app", "--command", "serve, now"},
       R"({"command":["/bin/app","serve, now"]})"},
      {{"--arg", "-v", "--arg", "a,b"}, R"({"args":["-v","a,b"]})"},
      {{"--env", "B=2", "--env", "A=1", "--env", "A=x=y"}, R"({"env":{"A":"x=y","B":"2"}})"},
      {{"--env", "A=1", "--env", "A=2"}, R"({"env":{"A":"2"}})"},
      {{"--env-from-config-map", "app"}, R"({"env_from":[{"config_map_name":"app"}]})"},
      {{"--env-from-config-map", "cm", "--env-from-secret", "s1", "--env-from-secret", "s2"},
       R"({"env_from":[{"secret_name":"s1"},{"secret_name":"s2"},{"config_map_name":"cm"}]})"},
      {{"--port", "9000"}, R"({"ports":[{"container_port":9000}]})"},
      {{"--port", "50051", "--port-name", "h2c"},
       R"({"ports":[{"container_port":50051,"name":"h2c"}]})"},
      {{"--size", "small"}, R"({"resources":{"size":"small"}})"},
      {{"--cpu", "500m"}, R"({"resources":{"requests":{"cpu":"500m"}}})"},
      {{"--memory-limit", "1Gi"}, R"({"resources":{"limits":{"memory":"1Gi"}}})"},
      {{"--cpu", "1", "--memory", "2Gi", "--cpu-limit", "2", "--memory-limit", "4Gi"},
       R"({"resources":{"requests":{"cpu":"1","memory":"2Gi"},"limits":{"cpu":"2","memory":"4Gi"}}})"},
      {{"--concurrency", "0"}, R"({"scaling":{"container_concurrency":0}})"},
      {{"--max-scale", "20", "--min-scale", "1"}, R"({"scaling":{"min_scale":1,"max_scale":20}})"},
      {{"--publish=false"}, R"({"publish":{"enabled":false,"host":""}})"},
      {{"--publish", "--publish-host", "api.example.com"},
       R"({"publish":{"enabled":true,"host":"api.example.com"}})"},
      {{"--runtime-class", "gvisor"}, R"({"runtime_class_name":"gvisor"})"},
      {{"--service-account", "runner"}, R"({"service_account_name":"runner"})"},
      {{"--timeout", "0"}, R"({"timeout_seconds":0})"},
      {{"--memory", " 1Gi "}, R"({"resources":{"requests":{"memory":" 1Gi "}}})"},
  };
  // Every row gets the same route and answer, so two cases differ only in the body the PATCH must
  // carry.
  std::vector<CommandCase> cases;
  for (const auto& u : updates) {
    // The service name is always "api", so every row PATCHes /services/api.
    std::vector<std::string> args = {"serverless", "update", "api"};
    args.insert(args.end(), u.flags.begin(), u.flags.end());
    // The expected request also requires an empty query string and a JSON Content-Type, so update
    // must add no query parameters.
    cases.push_back({.args = args,
                     .env = kEnv,
                     .routes = {route("PATCH", P + "/services/api").json(200, kApiAnswer)},
                     .out = kApiRow,
                     .requests = {req("PATCH", P + "/services/api", jsonBody(u.body))
                                      .query("")
                                      .header("Content-Type", "application/json")}});
  }
  expectCases(cases);
}

// Create sends the settings in the same shapes as update, plus "name" taken from the positional
// argument. A 202 answer prints the same row as a 200 update.
TEST_F(Serverless, CreateSendsEveryGivenSettingAndTheName) {
  // The first case gives only --image. The second gives every setting flag except --size, which
  // the refusal test shows cannot be combined with --cpu, --memory, --cpu-limit or --memory-limit.
  // The expected body shows each flag landing in its member, e.g. --min-scale 0, --max-scale 3 and
  // --concurrency 10 all go into one scaling object.
  expectCases({
      {.args = {"serverless", "create", "api", "--image", "ghcr.io/acme/api:1"},
       .env = kEnv,
       .routes = {route("POST", P + "/services").json(202, kApiAnswer)},
       .out = kApiRow,
       .requests = {req("POST", P + "/services",
                        jsonBody(R"({"image":"ghcr.io/acme/api:1","name":"api"})"))}},
      {.args = {"serverless",
                "create",
                "api",
                "--image",
                "img",
                "--command",
                "c",
                "--arg",
                "a",
                "--env",
                "K=v",
                "--env-from-secret",
                "s",
                "--env-from-config-map",
                "m",
                "--port",
                "8081",
                "--port-name",
                "http",
                "--min-scale",
                "0",
                "--max-scale",
                "3",
                "--concurrency",
                "10",
                "--cpu",
                "250m",
                "--memory",
                "512Mi",
                "--cpu-limit",
                "1",
                "--memory-limit",
                "1Gi",
                "--publish",
                "--publish-host",
                "h.example",
                "--runtime-class",
                "rc",
                "--service-account",
                "sa",
                "--timeout",
                "60"},
       .env = kEnv,
       .routes = {route("POST", P + "/services").json(202, kApiAnswer)},
       .out = kApiRow,
       .requests = {req(
           "POST", P + "/services",
           jsonBody(
               R"({"image":"img","command":["c"],"args":["a"],"env":{"K":"v"},)"
               R"("env_from":[{"secret_name":"s"},{"config_map_name":"m"}],)"
               R"("ports":[{"container_port":8081,"name":"http"}],)"
               R"("resources":{"requests":{"cpu":"250m","memory":"512Mi"},"limits":{"cpu":"1","memory":"1Gi"}},)"
               R"("scaling":{"min_scale":0,"max_scale":3,"container_concurrency":10},)"
               R"("publish":{"enabled":true,"host":"h.example"},"runtime_class_name":"rc",)"
               R"("service_account_name":"sa","timeout_seconds":60,"name":"api"})"))}},
  });
}

// Every refusal comes before the project is looked up (the slug would need a
// lookup) or any request is sent, and the first one in the body's order wins.
TEST_F(Serverless, RefusalsComeInOrderBeforeAnyRequest) {
  // A slug, not an ID: using it would need a project lookup, so noRequests also catches a refusal
  // that came only after that lookup.
  const Env slug = {{"VYR_PROJECT", "my-project"}};
  // Refusal for create without --image. A value of only blanks such as " \t" counts as absent.
  const std::string image =
      "Error: --image is required: a serverless service has nothing to run "
      "without one\n";
  // Refusal for --port-name given without --port.
  const std::string port =
      "Error: --port-name needs --port: the port is replaced as a whole, so naming it without a "
      "number would leave the container nothing to listen on\n";
  // Refusal for --size together with any of the four explicit resource flags, on create and update
  // alike.
  const std::string size =
      "Error: --size sets CPU and memory together; do not pass --cpu, --memory, --cpu-limit or "
      "--memory-limit alongside it.\nRun 'quorvel platform limits' to see what each size "
      "resolves to\n";
  // Refusal for --publish-host without --publish. Passing --publish=false alone is allowed (the
  // settings test sends it).
  const std::string publish =
      "Error: --publish-host needs --publish: publishing is replaced as a pair, so setting a host "
      "alone would take the service off the internet (pass --publish, or --publish=false to "
      "unpublish deliberately)\n";
  // Refusal for update with no setting flag at all; it is checked after every other refusal.
  const std::string nothing =
      "Error: nothing to update: pass at least one setting flag (see 'quorvel serverless update "
      "--help')\n";
  // Arguments after "serverless", and the exact stderr that command must print.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // Order the rows prove. On create, a missing image beats size and port-name (row three). On
  // update, a bad --env pair beats every other refusal, then port-name beats size, then size beats
  // publish-host. A bad --env pair is refused even after a good one, and "=x" (empty key) counts
  // as bad like "noequals". Number flags are range-checked: 2147483648 is one past the largest
  // 32-bit signed value, so --min-scale refuses it.
  const std::vector<Row> rows = {
      {{"create", "api"}, image},
      {{"create", "api", "--image", " \t"}, image},
      {{"create", "api", "--size", "small", "--cpu", "1", "--port-name", "x"}, image},
      {{"create", "api", "--image", "i", "--size", "small", "--cpu", "1"}, size},
      {{"update", "api", "--size", "small", "--memory-limit", "1Gi"}, size},
      {{"update", "api", "--port-name", "h2c"}, port},
      {{"update", "api", "--publish-host", "h.example"}, publish},
      {{"update", "api", "--env", "=x"}, "Error: --env: invalid KEY=VALUE pair: \"=x\"\n"},
      {{"update", "api", "--env", "A=1", "--env", "noequals"},
       "Error: --env: invalid KEY=VALUE pair: \"noequals\"\n"},
      {{"update", "api", "--publish-host", "h", "--size", "s", "--cpu", "1", "--port-name", "p",
        "--env", "=x"},
       "Error: --env: invalid KEY=VALUE pair: \"=x\"\n"},
      {{"update", "api", "--publish-host", "h", "--size", "s", "--cpu", "1", "--port-name", "p"},
       port},
      {{"update", "api", "--publish-host", "h", "--size", "s", "--cpu", "1"}, size},
      {{"update", "api"}, nothing},
      {{"create", "api", "--image", "i", "--port", "99999999999"},
       "Error: invalid argument \"99999999999\" for \"--port\" flag: out of range\n"},
      {{"update", "api", "--min-scale", "2147483648"},
       "Error: invalid argument \"2147483648\" for \"--min-scale\" flag: out of range\n"},
  };
  // Every row expects exit status 1, the slug environment and no request at all, so each refusal
  // must come before the project lookup and before the PATCH or POST.
  std::vector<CommandCase> cases;
  for (const auto& r : rows) {
    // The rows leave out the command word; it is put in front here.
    std::vector<std::string> args = {"serverless"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    cases.push_back({.args = args, .env = slug, .err = r.err, .status = 1, .requests = noRequests});
  }
  expectCases(cases);
}

// ---- Service commands -------------------------------------------------------------

TEST_F(Serverless, ServiceTables) {
  // list follows next_page_token: the first page is asked with an empty query, the second with
  // page_token=p2, and the list stops on an answer without a token. Empty or mistyped strings
  // print "-" for STATE and URL and a blank NAME; published prints "yes" only for boolean true; a
  // non-string external_url falls back to url. --json prints the services array compactly with
  // unknown members kept; -o json indents by two and keeps member order (z before a). A non-object
  // answer still prints one default row. Names are path-escaped (space %20, slash %2F), and a 200
  // with an empty body fails with EOF.
  expectCases({
      {.name = "list over two pages",
       .args = {"serverless", "list"},
       .env = kEnv,
       .routes = {route("GET", P + "/services")
                      .query("")
                      .json(200, R"({"services":[{"name":"api","state":"Ready","published":true,)"
                                 R"("url":"http://api.internal"}],"next_page_token":"p2"})"),
                  route("GET", P + "/services")
                      .query("page_token=p2")
                      .json(200, R"({"services":[{"name":"","url":"","external_url":""}]})")},
       .out = "NAME  STATE  PUBLISHED  URL\n"
              "api   Ready  yes        http://api.internal\n"
              "      -      no         -\n",
       .requests = {req("GET", P + "/services").query(""),
                    req("GET", P + "/services").query("page_token=p2")}},
      {.name = "empty list",
       .args = {"serverless", "list"},
       .env = kEnv,
       .routes = {route("GET", P + "/services").json(200, R"({"services":[]})")},
       .out = "no serverless services\n"},
      {.name = "list as one JSON line",
       .args = {"serverless", "list", "--json"},
       .env = kEnv,
       .routes = {route("GET", P + "/services").json(200, R"({"services":[{"name":"a", "x":1}]})")},
       .out = "[{\"name\":\"a\",\"x\":1}]\n"},
      {.name = "mistyped members leave their cells empty",
       .args = {"serverless", "list"},
       .env = kEnv,
       .routes = {route("GET", P + "/services")
                      .json(200, R"({"services":[{"name":"api","state":7,"published":"yes",)"
                                 R"("external_url":["x"],"url":"http://u"},)"
                                 R"({"name":5,"state":"Failed","published":true}]})")},
       .out = "NAME  STATE   PUBLISHED  URL\n"
              "api   -       no         http://u\n"
              "      Failed  yes        -\n"},
      {.name = "get prints its one answer",
       .args = {"serverless", "get", "api"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api").json(200, kApiAnswer)},
       .out = kApiRow,
       .requests = {req("GET", P + "/services/api").query("")}},
      {.name = "get -o json prints the answer as it came",
       .args = {"serverless", "get", "api", "-o", "json"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api").json(200, R"({"z":1,"a":{"b":2}})")},
       .out = "{\n  \"z\": 1,\n  \"a\": {\n    \"b\": 2\n  }\n}\n"},
      {.name = "an answer that is no object still prints a row",
       .args = {"serverless", "get", "api"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api").json(200, "[1,2]")},
       .out = "NAME  STATE  PUBLISHED  URL\n"
              "      -      no         -\n"},
      {.name = "names are escaped as path segments",
       .args = {"serverless", "get", "a b/c"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/a%20b%2Fc").json(200, kApiAnswer)},
       .out = kApiRow,
       .requests = {req("GET", P + "/services/a%20b%2Fc")}},
      {.name = "an API error",
       .args = {"serverless", "get", "api"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api").json(404, "{\"error\":\"not found\"}\n")},
       .err = "Error: workload-api returned 404: {\"error\":\"not found\"}\n",
       .status = 1},
      {.name = "an empty success answer",
       .args = {"serverless", "get", "api"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api").reply(200, "")},
       .err = "Error: EOF\n",
       .status = 1},
  });
}

// delete prints "deleted api" on a 204 with an empty body and ignores -o json; a 404 is reported
// as a workload-api error with status 1.
TEST_F(Serverless, DeleteAndSetTraffic) {
  // set-traffic takes REVISION=PERCENT entries and keeps their command-line order. Only lowercase
  // "latest" becomes latest_revision true; "Latest" is sent as a revision name. The percent is
  // trimmed of spaces and one trailing '%' (" 100% " gives 100), a leading sign is accepted ("+0"
  // gives 0, "-5" gives -5), and the sum is not checked (100+0-5). The POST goes to the
  // ":set-traffic" suffix of the service path.
  expectCases({
      {.args = {"serverless", "delete", "api", "-o", "json"},
       .env = kEnv,
       .routes = {route("DELETE", P + "/services/api").reply(204, "")},
       .out = "deleted api\n",
       .requests = {req("DELETE", P + "/services/api", "")}},
      {.name = "delete of a service that is gone",
       .args = {"serverless", "delete", "api"},
       .env = kEnv,
       .routes = {route("DELETE", P + "/services/api").json(404, "{\"error\":\"gone\"}")},
       .err = "Error: workload-api returned 404: {\"error\":\"gone\"}\n",
       .status = 1},
      {.args = {"serverless", "set-traffic", "api", "latest=90", "api-00006=10"},
       .env = kEnv,
       .routes = {route("POST", P + "/services/api:set-traffic").json(202, kApiAnswer)},
       .out = kApiRow,
       .requests = {req("POST", P + "/services/api:set-traffic",
                        jsonBody(R"({"traffic":[{"percent":90,"latest_revision":true},)"
                                 R"({"percent":10,"revision_name":"api-00006"}]})"))}},
      {.args = {"serverless", "set-traffic", "api", "api-00007= 100% ", "Latest=+0", "old=-5"},
       .env = kEnv,
       .routes = {route("POST", P + "/services/api:set-traffic").json(202, kApiAnswer)},
       .out = kApiRow,
       .requests = {req("POST", P + "/services/api:set-traffic",
                        jsonBody(R"({"traffic":[{"percent":100,"revision_name":"api-00007"},)"
                                 R"({"percent":0,"revision_name":"Latest"},)"
                                 R"({"percent":-5,"revision_name":"old"}]})"))}},
  });
}

TEST_F(Serverless, BadTrafficEntriesAreRefusedBeforeAnyRequest) {
  // Message for an entry with no '=' or an empty revision name; the whole entry is quoted.
  auto target = [](const std::string& a) {
    return "Error: invalid traffic target \"" + a +
           "\": write REVISION=PERCENT, or latest=PERCENT for the newest revision\n";
  };
  // Message for a percent that is not a whole number; the percent text is quoted as given, spaces
  // included.
  auto percent = [](const std::string& a, const std::string& p) {
    return "Error: invalid percent in \"" + a + "\": \"" + p + "\" is not a whole number\n";
  };
  std::vector<CommandCase> cases;
  // Refused percents: "100%%" (only one trailing '%' is stripped), an empty percent, an inner
  // space (" 1 0"), 9223372036854775808 (one past the largest signed 64-bit value) and a doubled
  // sign ("+-1"). "=100" has no revision name, and "api-00007" has no '='.
  for (const auto& [entry, err] : std::vector<std::pair<std::string, std::string>>{
           {"api-00007=100%%", percent("api-00007=100%%", "100%%")},
           {"api-00007=", percent("api-00007=", "")},
           {"api-00007= 1 0", percent("api-00007= 1 0", " 1 0")},
           {"api-00007=9223372036854775808",
            percent("api-00007=9223372036854775808", "9223372036854775808")},
           {"api-00007=+-1", percent("api-00007=+-1", "+-1")},
           {"=100", target("=100")},
           {"api-00007", target("api-00007")},
       }) {
    // A valid "latest=50" comes first, so refusing the second entry shows every entry is checked
    // before anything is sent, the project lookup for the slug included.
    cases.push_back({.args = {"serverless", "set-traffic", "api", "latest=50", entry},
                     .env = {{"VYR_PROJECT", "my-project"}},
                     .err = err,
                     .status = 1,
                     .requests = noRequests});
  }
  expectCases(cases);
}

// In revisions, a null or mistyped replicas prints "-" while 0 prints "0", a mistyped generation
// prints 0, a non-whole traffic such as 5.5 prints 0%, and a missing ready or empty image prints
// "no" or "-". spec prints the yaml member verbatim with no added newline, and prints "no
// definition returned" without it; -o json prints the whole answer instead.
TEST_F(Serverless, RevisionsSpecAndMetrics) {
  // metrics prints label/value lines padded to the longest label plus two spaces. The reason,
  // message and since lines appear only when readiness is present. The revision table and the note
  // each follow a blank line. A max_scale of 0 prints "unbounded". Mistyped or out-of-range
  // members fall back: instances "many" gives 0, min_scale 4294967296 (past 32 bits) gives 0, and
  // a string max_scale gives unbounded.
  expectCases({
      {.args = {"serverless", "revisions", "api"},
       .env = kEnv,
       .routes =
           {route("GET", P + "/services/api/revisions")
                .json(
                    200,
                    R"({"revisions":[)"
                    R"({"name":"api-00002","generation":2,"image":"img:2","ready":true,"replicas":null,"traffic_percent":90},)"
                    R"({"name":"api-00001","generation":1,"image":"","ready":false,"replicas":0,"traffic_percent":10},)"
                    R"({"name":"api-00000","generation":"0","replicas":"3","traffic_percent":5.5}]})")},
       .out = "NAME       GEN  READY  TRAFFIC  INSTANCES  IMAGE\n"
              "api-00002  2    yes    90%      -          img:2\n"
              "api-00001  1    no     10%      0          -\n"
              "api-00000  0    no     0%       -          -\n",
       .requests = {req("GET", P + "/services/api/revisions")}},
      {.args = {"serverless", "revisions", "api"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api/revisions").json(200, R"({"revisions":[]})")},
       .out = "no revisions\n"},
      {.name = "spec prints the YAML as it came",
       .args = {"serverless", "spec", "api"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api/spec")
                      .json(200, R"({"yaml":"kind: Service\nname: api","kind":"x"})")},
       .out = "kind: Service\nname: api"},
      {.name = "spec without yaml",
       .args = {"serverless", "spec", "api"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api/spec").json(200, R"({"kind":"x"})")},
       .out = "no definition returned\n"},
      {.name = "spec -o json prints the whole answer",
       .args = {"serverless", "spec", "api", "-o", "json"},
       .env = kEnv,
       .routes = {route("GET", P + "/services/api/spec").json(200, R"({"kind":"x"})")},
       .out = "{\n  \"kind\": \"x\"\n}\n"},
      {.name = "metrics in full",
       .args = {"serverless", "metrics", "api"},
       .env = kEnv,
       .routes =
           {route("GET", P + "/services/api/metrics")
                .json(
                    200,
                    R"({"instances":{"current":2},"state":"Ready","ready":true,)"
                    R"("readiness":{"reason":"Up","message":"all good","last_transition_time":"2026-01-02T03:04:05Z"},)"
                    R"("scaling":{"min_scale":1,"max_scale":10,"container_concurrency":80},)"
                    R"("revisions":[{"name":"api-00002","replicas":2,"ready":true,"traffic_percent":100,"latest_ready":true},)"
                    R"({"name":"api-00001","replicas":0,"ready":false,"traffic_percent":0,"latest_ready":false}],)"
                    R"("note":"counts are live"})")},
       .out = "running instances  2\n"
              "state              Ready\n"
              "ready              yes\n"
              "reason             Up\n"
              "message            all good\n"
              "since              2026-01-02T03:04:05Z\n"
              "scaling            1..10 instances, 80 concurrent requests each\n"
              "\n"
              "REVISION   INSTANCES  READY  TRAFFIC  LATEST\n"
              "api-00002  2          yes    100%     yes\n"
              "api-00001  0          no     0%       no\n"
              "\n"
              "counts are live\n",
       .requests = {req("GET", P + "/services/api/metrics")}},
      {.name = "metrics of an idle service with an unbounded ceiling",
       .args = {"serverless", "metrics", "api"},
       .env = kEnv,
       .routes =
           {route("GET", P + "/services/api/metrics")
                .json(
                    200,
                    R"({"instances":{"current":0},"scaling":{"min_scale":0,"max_scale":0,"container_concurrency":0}})")},
       .out = "running instances  0\n"
              "state              -\n"
              "ready              no\n"
              "scaling            0..unbounded instances, 0 concurrent requests each\n"},
      {.name = "metrics with mistyped and out-of-range members",
       .args = {"serverless", "metrics", "api"},
       .env = kEnv,
       .routes =
           {route("GET", P + "/services/api/metrics")
                .json(
                    200,
                    R"({"instances":"many","state":"Ready","ready":"yes",)"
                    R"("scaling":{"min_scale":4294967296,"max_scale":"5","container_concurrency":3}})")},
       .out = "running instances  0\n"
              "state              Ready\n"
              "ready              no\n"
              "scaling            0..unbounded instances, 3 concurrent requests each\n"},
  });
}

}  // namespace
}  // namespace quorvel::e2e
