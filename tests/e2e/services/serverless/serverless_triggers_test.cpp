// serverless triggers: the request bodies per source type, the refusals in
// their order, and the trigger table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

// Same project ID as in the service tests; each file defines its own copy inside an anonymous
// namespace, so the two do not clash.
const std::string kProject = "0b5e3c9a-1111-4222-8333-444455556666";
const std::string P = "/v1/projects/" + kProject;
const Env kEnv = {{"VYR_PROJECT", kProject}};

// Canned answer for every body case: a pubsub trigger on topic "orders" calling service "api".
const std::string kAnswer =
    R"({"name":"t","target":{"service":"api"},"source":{"type":"pubsub","pubsub":{"topic":"orders"}},"state":"Ready"})";
// Row printed for kAnswer. SOURCE shows the topic, and LAST RUN is "-" because the answer has no
// outcome or fire time.
const std::string kRow =
    "NAME  TYPE    SOURCE  TARGET  STATE  LAST RUN\n"
    "t     pubsub  orders  api     Ready  -\n";

class ServerlessTriggers : public CommandCases {};

// One body case: flags[0] is the trigger name and the rest are flags; body is the exact JSON
// expected.
struct BodyRow {
  std::vector<std::string> flags;
  std::string body;
};

// Turns rows into cases for one verb. Every row needs at least the name, because front() and
// begin() + 1 assume one element.
std::vector<CommandCase> bodyCases(const std::string& verb, const std::string& method,
                                   const std::string& path, const std::vector<BodyRow>& rows) {
  std::vector<CommandCase> cases;
  for (const auto& row : rows) {
    // The name is the positional argument right after the verb; the remaining flags follow it
    // unchanged.
    std::vector<std::string> args = {"serverless", "triggers", verb, row.flags.front()};
    args.insert(args.end(), row.flags.begin() + 1, row.flags.end());
    // Update addresses one trigger while create posts to the collection: for verb "update" and
    // name "t", p is P + "/triggers/t".
    std::string p = path + (verb == "update" ? "/" + row.flags.front() : "");
    // Every case answers 200 with kAnswer, so stdout is always kRow. The expected request also
    // requires an empty query string.
    cases.push_back({.args = args,
                     .env = kEnv,
                     .routes = {route(method, p).json(200, kAnswer)},
                     .out = kRow,
                     .requests = {req(method, p, jsonBody(row.body)).query("")}});
  }
  // The cases are returned unrun; the caller passes them to expectCases.
  return cases;
}

// Create always sends name and target, plus a source holding the type and only that type's block;
// flags of other types (the "ignored" values) are dropped. Some members are sent even when empty:
// cron for schedule, bucket and after_read for objectstore. --payload goes as a string, not parsed
// JSON. suspend is sent only when the flag is given, false included. retry holds only the given
// members. Repeated --event values stay separate items, with commas not split. --move-to-* nest
// under move_to.
TEST_F(ServerlessTriggers, CreateBodiesForEachSourceType) {
  expectCases(bodyCases(
      "create", "POST", P + "/triggers",
      {
          {{"nightly", "--target", "api", "--type", "schedule", "--cron", "0 2 * * *"},
           R"({"name":"nightly","target":{"service":"api"},"source":{"type":"schedule","schedule":{"cron":"0 2 * * *"}}})"},
          {{"tick", "--target", "api", "--target-path", "/invoke", "--type", "schedule", "--cron",
            "@every 30m", "--time-zone", "Europe/Paris", "--payload", R"({"a": 1})", "--topic",
            "ignored", "--bucket", "ignored", "--suspend"},
           R"({"name":"tick","target":{"service":"api","path":"/invoke"},"source":{"type":"schedule",)"
           R"("schedule":{"cron":"@every 30m","time_zone":"Europe/Paris","payload":"{\"a\": 1}"}},"suspend":true})"},
          {{"t", "--target", "api", "--type", "schedule"},
           R"({"name":"t","target":{"service":"api"},"source":{"type":"schedule","schedule":{"cron":""}}})"},
          {{"t", "--target", "api", "--type", "pubsub", "--topic", "orders", "--max-attempts", "3"},
           R"({"name":"t","target":{"service":"api"},"source":{"type":"pubsub","pubsub":{"topic":"orders"}},"retry":{"max_attempts":3}})"},
          {{"t", "--target", "api", "--type", "pubsub", "--topic", "orders", "--subscription", "s",
            "--backoff", "linear", "--cron", "ignored", "--suspend=false"},
           R"({"name":"t","target":{"service":"api"},"source":{"type":"pubsub","pubsub":{"topic":"orders","subscription":"s"}},)"
           R"("retry":{"backoff":"linear"},"suspend":false})"},
          {{"t", "--target", "api", "--type", "objectstore", "--bucket", "b"},
           R"({"name":"t","target":{"service":"api"},"source":{"type":"objectstore","objectstore":{"bucket":"b","after_read":""}}})"},
          {{"t",
            "--target",
            "api",
            "--type",
            "objectstore",
            "--bucket",
            "in",
            "--prefix",
            "up/",
            "--event",
            "created",
            "--event",
            "deleted,updated",
            "--endpoint",
            "https://s3.example",
            "--region",
            "eu-west-1",
            "--credentials-secret",
            "creds",
            "--after-read",
            "move",
            "--move-to-bucket",
            "done",
            "--move-to-prefix",
            "processed/",
            "--poll-seconds",
            "30",
            "--max-messages-per-poll",
            "5",
            "--force-path-style=false",
            "--cron",
            "ignored",
            "--topic",
            "ignored"},
           R"({"name":"t","target":{"service":"api"},"source":{"type":"objectstore","objectstore":{)"
           R"("bucket":"in","after_read":"move","prefix":"up/","events":["created","deleted,updated"],)"
           R"("endpoint":"https://s3.example","region":"eu-west-1","credentials_secret_name":"creds",)"
           R"("move_to":{"bucket":"done","prefix":"processed/"},"poll_seconds":30,"max_messages_per_poll":5,)"
           R"("force_path_style":false}}})"},
          {{"t", "--target", "api", "--type", "objectstore", "--bucket", "b", "--after-read",
            "none", "--force-path-style"},
           R"({"name":"t","target":{"service":"api"},"source":{"type":"objectstore","objectstore":{)"
           R"("bucket":"b","after_read":"none","force_path_style":true}}})"},
      }));
}

// Update sends only the blocks its flags name. A source is rebuilt in full from the flags, so
// unset bucket and after_read go as "", and move_to gets an empty bucket beside the given prefix.
// An explicit empty --target-path is sent as path "". With every block given, the body still holds
// each one once.
TEST_F(ServerlessTriggers, UpdateSendsOnlyTheNamedBlocks) {
  expectCases(bodyCases(
      "update", "PATCH", P + "/triggers",
      {
          {{"t", "--type", "schedule", "--cron", "*/5 * * * *"},
           R"({"source":{"type":"schedule","schedule":{"cron":"*/5 * * * *"}}})"},
          {{"t", "--backoff", "linear", "--max-attempts", "4"},
           R"({"retry":{"max_attempts":4,"backoff":"linear"}})"},
          {{"t", "--suspend=false"}, R"({"suspend":false})"},
          {{"t", "--type", "objectstore", "--move-to-prefix", "done/"},
           R"({"source":{"type":"objectstore","objectstore":{"bucket":"","after_read":"","move_to":{"bucket":"","prefix":"done/"}}}})"},
          {{"t", "--type", "objectstore", "--force-path-style=false"},
           R"({"source":{"type":"objectstore","objectstore":{"bucket":"","after_read":"","force_path_style":false}}})"},
          {{"t", "--type", "pubsub"}, R"({"source":{"type":"pubsub","pubsub":{"topic":""}}})"},
          {{"t", "--target", "api2"}, R"({"target":{"service":"api2"}})"},
          {{"t", "--target", "api2", "--target-path", ""},
           R"({"target":{"service":"api2","path":""}})"},
          {{"t", "--suspend", "--max-attempts", "2", "--backoff", "none", "--type", "pubsub",
            "--topic", "q", "--target", "api"},
           R"({"target":{"service":"api"},"source":{"type":"pubsub","pubsub":{"topic":"q"}},)"
           R"("retry":{"max_attempts":2,"backoff":"none"},"suspend":true})"},
      }));
}

// Order proven by the rows. On create: target (a blank counts as absent) before type, and type
// must match exactly, so "Schedule" and " schedule" are refused. On update: a target path or blank
// target without --target comes first, then source flags without --type (a blank --type counts as
// absent), then an unknown type, then half a retry pair (even beside --suspend), and last an empty
// update. 3000000000 is past the 32-bit range of --poll-seconds.
TEST_F(ServerlessTriggers, RefusalsComeInOrderBeforeAnyRequest) {
  const std::string target =
      "Error: --target is required: name the service in this project the trigger should call\n";
  const std::string type = "Error: --type is required: schedule, pubsub, or objectstore\n";
  auto notSource = [](const std::string& t) {
    return "Error: --type \"" + t +
           "\" is not a trigger source: use schedule, pubsub, or objectstore\n";
  };
  const std::string updTarget =
      "Error: --target is required when changing the target: the service and its path are "
      "replaced together\n";
  const std::string updType =
      "Error: --type is required when changing the source: the whole source block is replaced, "
      "so it has to be rebuilt from your flags (see 'quorvel serverless triggers update "
      "--help')\n";
  const std::string pair =
      "Error: --max-attempts and --backoff must be passed together on update: retry is replaced "
      "as a whole, so naming one resets the other to the platform default\n";
  const std::string nothing =
      "Error: nothing to update: pass at least one setting flag (see 'quorvel serverless "
      "triggers update --help')\n";
  // Arguments after "serverless triggers", and the exact stderr expected.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"create", "t"}, target},
      {{"create", "t", "--target", " ", "--type", "bogus"}, target},
      {{"create", "t", "--target", "api"}, type},
      {{"create", "t", "--target", "api", "--type", "\t"}, type},
      {{"create", "t", "--target", "api", "--type", " schedule"}, notSource(" schedule")},
      {{"create", "t", "--target", "api", "--type", "Schedule"}, notSource("Schedule")},
      {{"update", "t", "--target-path", "/x"}, updTarget},
      {{"update", "t", "--target", " "}, updTarget},
      {{"update", "t", "--target-path", "/x", "--cron", "y", "--backoff", "z"}, updTarget},
      {{"update", "t", "--cron", "*/5 * * * *"}, updType},
      {{"update", "t", "--force-path-style"}, updType},
      {{"update", "t", "--event", "created", "--backoff", "linear"}, updType},
      {{"update", "t", "--type", " "}, updType},
      {{"update", "t", "--type", "cron", "--backoff", "linear"}, notSource("cron")},
      {{"update", "t", "--backoff", "linear"}, pair},
      {{"update", "t", "--max-attempts", "4", "--suspend"}, pair},
      {{"update", "t"}, nothing},
      {{"create", "t", "--target", "api", "--type", "objectstore", "--poll-seconds", "3000000000"},
       "Error: invalid argument \"3000000000\" for \"--poll-seconds\" flag: out of range\n"},
  };
  std::vector<CommandCase> cases;
  for (const auto& r : rows) {
    std::vector<std::string> args = {"serverless", "triggers"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // Slug environment, exit status 1 and no request, so each refusal must precede the project
    // lookup.
    cases.push_back({.args = args,
                     .env = {{"VYR_PROJECT", "my-project"}},
                     .err = r.err,
                     .status = 1,
                     .requests = noRequests});
  }
  expectCases(cases);
}

// TYPE comes from source.type, with "-" when it is mistyped. SOURCE fell through to the pubsub
// topic for an empty cron and to the objectstore bucket for a mistyped schedule, whatever the
// type. STATE shows "suspended" when suspend is boolean true and ignores a string "yes". LAST RUN
// joins outcome and fire time, with "-" for a missing outcome.
TEST_F(ServerlessTriggers, Table) {
  // delete prints "deleted t" on a 200 with an empty body whatever -o asks for. A 422 from create
  // is reported as a workload-api error with exit status 1.
  expectCases({
      {.args = {"serverless", "triggers", "list"},
       .env = kEnv,
       .routes =
           {route("GET", P + "/triggers")
                .json(
                    200,
                    R"({"triggers":[)"
                    R"({"name":"nightly","target":{"service":"api"},"source":{"type":"schedule","schedule":{"cron":"0 2 * * *"}},"suspend":true,"state":"Ready"},)"
                    R"({"name":"orders","target":{"service":"worker"},"source":{"type":"pubsub","pubsub":{"topic":"orders"}},"state":"Ready","last_outcome":"ok","last_fired_at":"2026-01-02T03:04:05Z"},)"
                    R"({"name":"drop","target":{"service":"ingest"},"source":{"type":"objectstore","objectstore":{"bucket":"in"}},"last_outcome":"failed"},)"
                    R"({"name":"mixed","source":{"type":"schedule","schedule":{"cron":""},"pubsub":{"topic":"t2"}},"last_fired_at":"2026-01-01T00:00:00Z"},)"
                    R"({"name":5,"target":"api","source":{"type":3,"schedule":"x","objectstore":{"bucket":"b"}},"suspend":"yes","state":"Pending"})"
                    R"(]})")},
       .out = "NAME     TYPE         SOURCE     TARGET  STATE      LAST RUN\n"
              "nightly  schedule     0 2 * * *  api     suspended  -\n"
              "orders   pubsub       orders     worker  Ready      ok 2026-01-02T03:04:05Z\n"
              "drop     objectstore  in         ingest  -          failed\n"
              "mixed    schedule     t2         -       -          - 2026-01-01T00:00:00Z\n"
              "         -            b          -       Pending    -\n",
       .requests = {req("GET", P + "/triggers").query("")}},
      {.args = {"serverless", "triggers", "list"},
       .env = kEnv,
       .routes = {route("GET", P + "/triggers").json(200, R"({"triggers":[]})")},
       .out = "no triggers\n"},
      {.args = {"serverless", "triggers", "list", "--json"},
       .env = kEnv,
       .routes = {route("GET", P + "/triggers").json(200, R"({"triggers":[{"name":"a"}]})")},
       .out = "[{\"name\":\"a\"}]\n"},
      {.args = {"serverless", "triggers", "get", "t"},
       .env = kEnv,
       .routes = {route("GET", P + "/triggers/t").json(200, kAnswer)},
       .out = kRow,
       .requests = {req("GET", P + "/triggers/t").query("")}},
      {.args = {"serverless", "triggers", "get", "t", "-o", "json"},
       .env = kEnv,
       .routes = {route("GET", P + "/triggers/t").json(200, R"({"runs":[1]})")},
       .out = "{\n  \"runs\": [\n    1\n  ]\n}\n"},
      {.args = {"serverless", "triggers", "delete", "t", "-o", "yaml"},
       .env = kEnv,
       .routes = {route("DELETE", P + "/triggers/t").reply(200, "")},
       .out = "deleted t\n",
       .requests = {req("DELETE", P + "/triggers/t", "")}},
      {.args = {"serverless", "triggers", "create", "t", "--target", "nope", "--type", "pubsub"},
       .env = kEnv,
       .routes = {route("POST", P + "/triggers").json(422, "{\"error\":\"no service nope\"}")},
       .err = "Error: workload-api returned 422: {\"error\":\"no service nope\"}\n",
       .status = 1},
  });
}

}  // namespace
}  // namespace quorvel::e2e
