// `serverless triggers`: triggers that call one service of the project when a
// schedule ticks, a message lands on a topic or an object arrives in a bucket.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/columns.h"
#include "cmd/frame/run.h"
#include "cmd/services/serverless/serverless.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// The flags that belong to the source block, in the service's order.
const std::vector<std::string> kSourceFlags = {"cron",
                                               "time-zone",
                                               "payload",
                                               "topic",
                                               "subscription",
                                               "bucket",
                                               "prefix",
                                               "event",
                                               "endpoint",
                                               "region",
                                               "credentials-secret",
                                               "after-read",
                                               "move-to-bucket",
                                               "move-to-prefix",
                                               "poll-seconds",
                                               "max-messages-per-poll",
                                               "force-path-style"};

// Create and update register the same flags; target and the required field of each source type are
// sent as read, while the optional fields are sent only when named, including force-path-style
// whose default is true.
void addTriggerFlags(cli::FlagSet& f) {
  f.addString("target", 0, "", "service in this project to call when the trigger fires");
  f.addString("target-path", 0, "", "path to call on the target, e.g. /invoke");
  f.addString("type", 0, "", "what fires it: schedule | pubsub | objectstore");
  f.addString("cron", 0, "",
              "schedule: five-field cron, or a shorthand such as @hourly or @every 30m");
  f.addString("time-zone", 0, "", "schedule: time zone the cron is read in (default UTC)");
  f.addString("payload", 0, "", "schedule: JSON body delivered on each tick (default {})");
  f.addString("topic", 0, "", "pubsub: topic to consume");
  f.addString("subscription", 0, "",
              "pubsub: durable subscription to read from (default: the trigger's own name)");
  f.addString("bucket", 0, "", "objectstore: bucket to watch");
  f.addString("prefix", 0, "", "objectstore: only objects under this prefix");
  f.addStringList("event", 0, "objectstore: change that fires it (repeatable, default created)");
  f.addString("endpoint", 0, "",
              "objectstore: S3-compatible endpoint (required - the platform does not host the "
              "store)");
  f.addString("region", 0, "", "objectstore: region (default us-east-1)");
  f.addString("credentials-secret", 0, "",
              "objectstore: secret in this project holding the store credentials");
  f.addString("after-read", 0, "",
              "objectstore: what happens to a consumed object - move | delete | none (required, "
              "no default)");
  f.addString("move-to-bucket", 0, "",
              "objectstore: bucket consumed objects move to (default: the source bucket)");
  f.addString("move-to-prefix", 0, "",
              "objectstore: prefix consumed objects move to, e.g. processed/");
  f.addInt32("poll-seconds", 0, 0, "objectstore: how often the bucket is listed (default 60)");
  f.addInt32("max-messages-per-poll", 0, 0,
             "objectstore: objects one poll may consume (default 10)");
  f.addBool("force-path-style", 0, true,
            "objectstore: address buckets as <endpoint>/<bucket> rather than "
            "<bucket>.<endpoint>");
  f.addInt32("max-attempts", 0, 0, "redelivery attempts before giving up, 1-20 (default 5)");
  f.addString("backoff", 0, "",
              "redelivery backoff: exponential | linear | none (default exponential)");
  f.addBool("suspend", 0, false, "create/leave the trigger suspended, so it does not fire");
}

// True when any source flag was named; runUpdate uses it to demand --type, since a change to any
// one of these rebuilds the whole source block.
bool serverlessTriggerSourceChanged(const Run& r) {
  for (const auto& f : kSourceFlags) {
    if (r.changed(f)) return true;
  }
  return false;
}

// The source block for the exact --type; flags of the other types are not sent.
json::Value serverlessTriggerSource(const Run& r) {
  // type is matched exactly, so a value such as "Schedule" or "cron" falls through to the refusal
  // at the end.
  const std::string& type = r.str("type");
  auto given = [&](const char* flag) { return r.changed(flag); };
  json::RecordBuilder sub;
  if (type == "schedule") {
    // cron is sent even when --cron was not named, as the flag's empty default; time_zone and
    // payload only when named.
    sub.always("cron", r.str("cron"));
    if (given("time-zone")) sub.always("time_zone", r.str("time-zone"));
    if (given("payload")) sub.always("payload", r.str("payload"));
  } else if (type == "pubsub") {
    // topic is always sent; subscription only when named.
    sub.always("topic", r.str("topic"));
    if (given("subscription")) sub.always("subscription", r.str("subscription"));
  } else if (type == "objectstore") {
    // bucket and after_read are always sent, empty if not named; the remaining object-store fields
    // follow only when named.
    sub.always("bucket", r.str("bucket"));
    sub.always("after_read", r.str("after-read"));
    if (given("prefix")) sub.always("prefix", r.str("prefix"));
    // events keeps the order in which --event was repeated.
    if (given("event")) sub.always("events", json::Value::strings(r.list("event")));
    if (given("endpoint")) sub.always("endpoint", r.str("endpoint"));
    if (given("region")) sub.always("region", r.str("region"));
    if (given("credentials-secret")) {
      sub.always("credentials_secret_name", r.str("credentials-secret"));
    }
    // Either move flag sends both fields, so --move-to-prefix processed/ alone gives move_to
    // {bucket: "", prefix: "processed/"}.
    if (given("move-to-bucket") || given("move-to-prefix")) {
      sub.always("move_to", json::RecordBuilder()
                                .always("bucket", r.str("move-to-bucket"))
                                .always("prefix", r.str("move-to-prefix"))
                                .build());
    }
    if (given("poll-seconds")) sub.always("poll_seconds", r.integer("poll-seconds"));
    if (given("max-messages-per-poll")) {
      sub.always("max_messages_per_poll", r.integer("max-messages-per-poll"));
    }
    // Sent only when named, whether true or false; an omitted flag leaves the field out although
    // its default is true.
    if (given("force-path-style")) sub.always("force_path_style", r.boolean("force-path-style"));
  } else {
    // Also reached on update when --type names anything other than the three types.
    throw Error(strf("--type %s is not a trigger source: use schedule, pubsub, or objectstore",
                     goQuote(type).c_str()));
  }
  // The fields nest under a key equal to the type: --type pubsub --topic jobs gives {type:
  // "pubsub", pubsub: {topic: "jobs"}}.
  return json::RecordBuilder().always("type", type).always(type, sub.build()).build();
}

// service is always sent, path only when --target-path was named; runUpdate sends this block
// whenever either of the two flags was named.
json::Value targetBlock(const Run& r) {
  json::RecordBuilder t;
  t.always("service", r.str("target"));
  if (r.changed("target-path")) t.always("path", r.str("target-path"));
  return t.build();
}

// Holds only the retry fields that were named, so it can be empty; create sends it when either was
// named, update only when both were.
json::Value retryBlock(const Run& r) {
  json::RecordBuilder retry;
  if (r.changed("max-attempts")) retry.always("max_attempts", r.integer("max-attempts"));
  if (r.changed("backoff")) retry.always("backoff", r.str("backoff"));
  return retry.build();
}

// ---- The trigger table ------------------------------------------------------------

std::string triggerWhat(const LooseObject& o) {
  // Returns the first non-empty of schedule.cron, pubsub.topic and objectstore.bucket, in that
  // order and regardless of source.type; "-" when none is set.
  LooseObject source = o.object("source");
  for (const auto& [sub, key] : {std::pair{"schedule", "cron"}, std::pair{"pubsub", "topic"},
                                 std::pair{"objectstore", "bucket"}}) {
    std::string v = source.object(sub).str(key);
    if (!v.empty()) return v;
  }
  return "-";
}

const Columns kTriggerColumns = {
    col::plain("NAME", "name"),
    col::fn("TYPE",
            [](const LooseObject& o) { return output::orDash(o.object("source").str("type")); }),
    col::fn("SOURCE", triggerWhat),
    col::fn("TARGET",
            [](const LooseObject& o) { return output::orDash(o.object("target").str("service")); }),
    col::fn("STATE",
            [](const LooseObject& o) {
              // A suspended trigger shows "suspended" whatever its state field says.
              return o.boolean("suspend") ? std::string("suspended")
                                          : output::orDash(o.str("state"));
            }),
    col::fn("LAST RUN",
            [](const LooseObject& o) {
              // Outcome and, when present, fired-at time are joined by one space: outcome ok fired
              // at time T gives "ok T".
              std::string cell = output::orDash(o.str("last_outcome"));
              std::string at = o.str("last_fired_at");
              if (!at.empty()) cell += " " + at;
              return cell;
            }),
};

const char* const kNoTriggers = "no triggers";

void printTrigger(Run& r, const json::Raw& raw) {
  // r.print gets both the JSON value and a one-row renderer in the same columns as list.
  r.print(json::Value(raw),
          [&](std::ostream& w) { renderColumns(w, {raw}, kNoTriggers, kTriggerColumns); });
}

// The collection, or one trigger: an empty name is refused as a segment, not
// taken for the collection.
std::string triggerPath(Run& r, const std::optional<std::string>& name = std::nullopt) {
  std::vector<std::string> segments = {"triggers"};
  if (name) segments.push_back(*name);
  return api::ProjectPath(r.projectId(), segments);
}

// ---- Commands ---------------------------------------------------------------------

void runList(Run& r) {
  api::Client& c = r.client();
  // ListJSON reads the entries from the answer's "triggers" field.
  r.printRows(c.ListJSON(triggerPath(r), "triggers"), kNoTriggers, kTriggerColumns);
}

void runGet(Run& r) {
  api::Client& c = r.client();
  printTrigger(r, c.GetJSON(triggerPath(r, r.arg(0))));
}

void runCreate(Run& r) {
  // Target and type are checked after trimming and before the source is built; whether the target
  // exists is left to the service.
  if (trimSpace(r.str("target")).empty()) {
    throw Error("--target is required: name the service in this project the trigger should call");
  }
  if (trimSpace(r.str("type")).empty()) {
    throw Error("--type is required: schedule, pubsub, or objectstore");
  }
  // serverlessTriggerSource throws for an unknown type, so a bad --type stops create before any
  // client is made.
  json::Value source = serverlessTriggerSource(r);
  json::RecordBuilder body;
  // name, target and source are always sent; retry only when either retry flag was named.
  body.always("name", r.arg(0)).always("target", targetBlock(r)).always("source", source);
  if (r.changed("max-attempts") || r.changed("backoff")) body.always("retry", retryBlock(r));
  // Without --suspend the field is left out and the service's default applies.
  if (r.changed("suspend")) body.always("suspend", r.boolean("suspend"));
  api::Client& c = r.client();
  printTrigger(r, c.PostJSON(triggerPath(r), body.build()));
}

void runUpdate(Run& r) {
  json::RecordBuilder body;
  // Each branch that adds a block sets any, and the check at the end refuses a body that is still
  // empty.
  bool any = false;
  // Naming either flag rebuilds the target block, so a --target-path change needs --target as
  // well.
  if (r.changed("target") || r.changed("target-path")) {
    if (trimSpace(r.str("target")).empty()) {
      throw Error(
          "--target is required when changing the target: the service and its path are "
          "replaced together");
    }
    body.always("target", targetBlock(r));
    any = true;
  }
  // Naming --type or any source flag rebuilds the source block from the current flags, so source
  // fields not passed again are not in the new block.
  if (r.changed("type") || serverlessTriggerSourceChanged(r)) {
    if (trimSpace(r.str("type")).empty()) {
      throw Error(
          "--type is required when changing the source: the whole source block is replaced, so "
          "it has to be rebuilt from your flags (see 'quorvel serverless triggers update "
          "--help')");
    }
    body.always("source", serverlessTriggerSource(r));
    any = true;
  }
  // Passes when both or neither were named: --backoff linear alone is refused, while
  // --max-attempts 3 --backoff linear sends retry {max_attempts: 3, backoff: "linear"}.
  if (r.changed("max-attempts") != r.changed("backoff")) {
    throw Error(
        "--max-attempts and --backoff must be passed together on update: retry is replaced as a "
        "whole, so naming one resets the other to the platform default");
  }
  // After the check above, a named --max-attempts means --backoff was named too.
  if (r.changed("max-attempts")) {
    body.always("retry", retryBlock(r));
    any = true;
  }
  if (r.changed("suspend")) {
    body.always("suspend", r.boolean("suspend"));
    any = true;
  }
  // All four branches set any, so false here means no block was named at all.
  if (!any) {
    throw Error(
        "nothing to update: pass at least one setting flag (see 'quorvel serverless triggers "
        "update --help')");
  }
  api::Client& c = r.client();
  // PATCH goes to the trigger's own route and the answer prints as the one-row trigger table.
  printTrigger(r, c.PatchJSON(triggerPath(r, r.arg(0)), body.build()));
}

void runDelete(Run& r) {
  api::Client& c = r.client();
  // The confirmation line prints only after Delete returns; an exception from Delete skips it.
  c.Delete(triggerPath(r, r.arg(0)));
  r.line("deleted " + r.arg(0));
}

}  // namespace

// Attaches the triggers subgroup under serverless; create and update both accept every flag of
// addTriggerFlags, and runUpdate decides which blocks are actually sent.
void registerServerlessTriggers(cli::Command& serverless) {
  auto& g =
      group(serverless, "triggers",
            "Manage triggers that fire a service on a schedule, a topic, or a bucket",
            "Manage triggers. A trigger calls one service in its own project when a schedule\n"
            "ticks, a message lands on a pub/sub topic, or an object arrives in a bucket of an\n"
            "S3-compatible object store. It names its target by service name only, and only a\n"
            "service of the same project.");
  declare(g, {.use = "list",
              .shortHelp = "List triggers in the project",
              .args = cli::ArgRule::none(),
              .run = runList,
              .longHelp =
                  "List the project's triggers.\n"
                  "\n"
                  "LAST RUN comes from what the last firings left behind: a short window, not a\n"
                  "log. It is blank for a trigger that never fired, and for object-store\n"
                  "triggers, which poll continuously and leave no record per firing."});
  declare(g, {.use = "get <name>",
              .shortHelp = "Show one trigger",
              .args = cli::ArgRule::exactly(1),
              .run = runGet,
              .longHelp = "Show one trigger. The table shows only the latest outcome; the\n"
                          "recent runs of the detail view are shown with -o json."});
  declare(g, {.use = "create <name>",
              .shortHelp = "Create a trigger",
              .args = cli::ArgRule::exactly(1),
              .run = runCreate,
              .longHelp =
                  "Create a trigger. --target and --type are required, plus what the source type\n"
                  "needs:\n"
                  "\n"
                  "  schedule     --cron (e.g. '0 * * * *' fires at minute 0 of every hour);\n"
                  "               optional --time-zone and --payload\n"
                  "  pubsub       --topic; optional --subscription\n"
                  "  objectstore  --bucket, --endpoint, --credentials-secret and --after-read\n"
                  "               (move, delete or none); optional --prefix and --move-to-prefix\n"
                  "\n"
                  "--after-read has no default on purpose: an object-store trigger that retires\n"
                  "nothing reads the same objects again on every poll and fires forever. Use none\n"
                  "only for a target that is idempotent.\n"
                  "\n"
                  "The service refuses a target that does not exist.",
              .flags = addTriggerFlags});
  declare(g, {.use = "update <name>",
              .shortHelp = "Update a trigger",
              .args = cli::ArgRule::exactly(1),
              .run = runUpdate,
              .longHelp =
                  "Update a trigger. Each block is replaced as a whole, so pass --target with\n"
                  "every --target-path change, --type with every source change (and the rest\n"
                  "of the source flags you want kept), and --max-attempts together with\n"
                  "--backoff.\n"
                  "\n"
                  "--suspend=true stops a trigger without deleting it; --suspend=false resumes\n"
                  "it.",
              .flags = addTriggerFlags});
  declare(g, {.use = "delete <name>",
              .shortHelp = "Delete a trigger",
              .args = cli::ArgRule::exactly(1),
              .run = runDelete,
              .longHelp = "Delete a trigger. The service it fires is left alone. To stop a\n"
                          "trigger for a while instead, use 'update --suspend=true'."});
}

}  // namespace quorvel::cmd
