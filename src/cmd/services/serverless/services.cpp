// The `serverless` group and its service commands: list, get, create, update,
// delete, set-traffic, revisions, spec and metrics, with their tables.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/columns.h"
#include "cmd/frame/run.h"
#include "cmd/services/serverless/serverless.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// ---- Tables ---------------------------------------------------------------------

const Columns kServiceColumns = {
    col::plain("NAME", "name"),
    col::text("STATE", "state"),
    col::yesNo("PUBLISHED", "published"),
    col::fn("URL",
            [](const LooseObject& o) {
              // Prefers the service's external address; when external_url is empty or absent it
              // falls back to url, so a service with only an in-project address still shows one.
              std::string u = o.str("external_url");
              if (u.empty()) u = o.str("url");
              return output::orDash(u);
            }),
};

// Shared empty-table message for list output and for the single-row table of get, create, update
// and set-traffic, so both read the same when nothing comes back.
const char* const kNoServices = "no serverless services";

// Renders the given answers as kServiceColumns rows; printService passes a one-element vector,
// while list output goes through r.printRows with the same columns.
void renderServerlessTable(std::ostream& w, const std::vector<json::Raw>& items) {
  renderColumns(w, items, kNoServices, kServiceColumns);
}

// One answer (get, create, update, set-traffic) as the service table.
void printService(Run& r, const json::Raw& raw) {
  // r.print receives both the JSON value and a table renderer; the renderer wraps the one answer
  // in a vector so a single service prints with the same columns as list.
  r.print(json::Value(raw), [&](std::ostream& w) { renderServerlessTable(w, {raw}); });
}

// Columns of `serverless revisions`; INSTANCES uses col::intOrDash on replicas, while the revision
// table of the metrics view uses col::integer on the same field.
const Columns kRevisionColumns = {
    col::plain("NAME", "name"),
    col::integer("GEN", "generation"),
    col::yesNo("READY", "ready"),
    col::percent("TRAFFIC", "traffic_percent"),
    col::intOrDash("INSTANCES", "replicas"),
    col::text("IMAGE", "image"),
};

// A max_scale of 0 is shown as "unbounded"; any other value prints as its number, e.g. 10 gives
// "10".
std::string serverlessMaxScaleLabel(int64_t maxScale) {
  return maxScale == 0 ? std::string("unbounded") : std::to_string(maxScale);
}

// Builds the metrics view from the decoded answer: a key-value block first, then a blank line and
// a revision table only when the answer lists revisions, then an optional note.
void serverlessRenderMetrics(std::ostream& w, const json::Raw& raw) {
  LooseObject m = decodeSummary(raw);
  LooseObject readiness = m.object("readiness");
  LooseObject scaling = m.object("scaling");
  std::vector<AgentsKV> rows;
  // Running instances, state and ready always get a row, even when the answer leaves them out.
  rows.push_back({"running instances", std::to_string(m.object("instances").integer("current"))});
  rows.push_back({"state", output::orDash(m.str("state"))});
  rows.push_back({"ready", yesNo(m.boolean("ready"))});
  // Adds a row only for a non-empty value, so reason, message and since drop out of the block when
  // readiness leaves them empty.
  auto optional = [&](const char* label, const std::string& v) {
    if (!v.empty()) rows.push_back({label, v});
  };
  optional("reason", readiness.str("reason"));
  optional("message", readiness.str("message"));
  optional("since", readiness.str("last_transition_time"));
  // With min_scale 0, max_scale 0 and container_concurrency 80 this row reads "0..unbounded
  // instances, 80 concurrent requests each"; with max_scale 10 the middle becomes "0..10".
  rows.push_back(
      {"scaling", strf("%lld..%s instances, %lld concurrent requests each",
                       static_cast<long long>(scaling.int32("min_scale")),
                       serverlessMaxScaleLabel(scaling.int32("max_scale")).c_str(),
                       static_cast<long long>(scaling.integer("container_concurrency")))});
  agentsPrintKV(w, rows);

  auto revisions = m.array("revisions");
  // No revisions means no blank line and no second table, so the output ends after the key-value
  // block or the note.
  if (!revisions.empty()) {
    w << "\n";
    // The empty message is "" because this branch only runs with at least one revision.
    renderColumns(w, revisions, "",
                  {col::plain("REVISION", "name"), col::integer("INSTANCES", "replicas"),
                   col::yesNo("READY", "ready"), col::percent("TRAFFIC", "traffic_percent"),
                   col::yesNo("LATEST", "latest_ready")});
  }
  // A note, when present, comes last, set off by a blank line.
  std::string note = m.str("note");
  if (!note.empty()) w << "\n" << note << "\n";
}

// Prints only the yaml field of the answer; an absent or empty field prints a fixed notice instead
// of nothing.
void renderSpec(std::ostream& w, const json::Raw& raw) {
  std::string yaml = decodeSummary(raw).str("yaml");
  if (yaml.empty()) {
    w << "no definition returned\n";
    return;
  }
  w << yaml;  // as the service wrote it, no line feed added
}

}  // namespace

// ---- Traffic --------------------------------------------------------------------

std::vector<json::Value> serverlessParseTraffic(const std::vector<std::string>& args) {
  // One JSON entry per argument, in the order given, so the body sent by set-traffic keeps the
  // user's order.
  std::vector<json::Value> entries;
  for (const auto& arg : args) {
    // parseRevisionPercent splits REVISION=PERCENT; the lambda only builds the refusal text,
    // quoting the bad argument, and the first bad argument stops the whole parse.
    auto [revision, percent] = parseRevisionPercent(arg, [](const std::string& a) {
      return strf(
          "invalid traffic target %s: write REVISION=PERCENT, or latest=PERCENT for the newest "
          "revision",
          goQuote(a).c_str());
    });
    json::RecordBuilder e;
    e.always("percent", percent);
    // "latest=90" becomes {percent: 90, latest_revision: true}, while "api-00006=10" becomes
    // {percent: 10, revision_name: "api-00006"}.
    if (revision == "latest") {
      e.always("latest_revision", true);
    } else {
      e.always("revision_name", revision);
    }
    entries.push_back(e.build());
  }
  return entries;
}

std::string serverlessServicePath(const std::string& project,
                                  const std::vector<std::string>& segments) {
  // "services" is always the first segment: with segments {"api", "spec"} api::ProjectPath
  // receives services, api, spec; with no segments it gives the collection route that create posts
  // to.
  std::vector<std::string> all = {"services"};
  all.insert(all.end(), segments.begin(), segments.end());
  return api::ProjectPath(project, all);
}

namespace {

// ---- Commands ---------------------------------------------------------------------

std::string servicePath(Run& r, const std::string& name, const std::string& sub = "") {
  // An empty sub adds no segment and names the service itself; a non-empty one adds one segment
  // under it, e.g. "revisions".
  if (sub.empty()) return serverlessServicePath(r.projectId(), {name});
  return serverlessServicePath(r.projectId(), {name, sub});
}

void runList(Run& r) {
  const std::string& project = r.projectId();
  // List uses the typed ServerlessList call rather than a route built by servicePath.
  r.printRows(r.client().ServerlessList(project), kNoServices, kServiceColumns);
}

void runGet(Run& r) {
  const std::string& project = r.projectId();
  printService(r, r.client().ServerlessGet(project, r.arg(0)));
}

void runCreate(Run& r) {
  // --image is checked after trimming, so a value of only spaces is refused before the body is
  // built or a client is made.
  if (trimSpace(r.str("image")).empty()) {
    throw Error("--image is required: a serverless service has nothing to run without one");
  }
  // Create still goes through serverlessServiceBody, so its refusals (such as --size with --cpu)
  // apply here too.
  json::Value settings = serverlessServiceBody(r.invocation());
  json::RecordBuilder body;
  // The settings are copied member by member into a fresh builder so that name can be added to the
  // same record.
  for (const auto& m : settings.members()) body.always(m.key, *m.value);
  body.always("name", r.arg(0));
  api::Client& c = r.client();
  printService(r, c.PostJSON(serverlessServicePath(r.projectId()), body.build()));
}

void runUpdate(Run& r) {
  // Same body builder as create; the emptiness check below runs before r.client(), so an update
  // with no setting flags sends no request.
  json::Value body = serverlessServiceBody(r.invocation());
  if (body.members().empty()) {
    throw Error(
        "nothing to update: pass at least one setting flag (see 'quorvel serverless update "
        "--help')");
  }
  api::Client& c = r.client();
  printService(r, c.PatchJSON(servicePath(r, r.arg(0)), body));
}

void runDelete(Run& r) {
  api::Client& c = r.client();
  // The confirmation line is printed only after Delete returns; an exception from Delete skips it.
  c.Delete(servicePath(r, r.arg(0)));
  r.line("deleted " + r.arg(0));
}

void runSetTraffic(Run& r) {
  // args()[0] is the service name and the rest are traffic entries; ArgRule::atLeast(2) guarantees
  // at least one entry, so the slice is never empty.
  auto entries =
      serverlessParseTraffic(std::vector<std::string>(r.args().begin() + 1, r.args().end()));
  auto body =
      json::RecordBuilder().always("traffic", json::Value::array(std::move(entries))).build();
  api::Client& c = r.client();
  // ":set-traffic" is appended after the path is built, so the colon is not escaped as part of the
  // name segment.
  printService(r, c.PostJSON(servicePath(r, r.arg(0)) + ":set-traffic", body));
}

void runRevisions(Run& r) {
  api::Client& c = r.client();
  // ListJSON reads the entries from the answer's "revisions" field.
  auto items = c.ListJSON(servicePath(r, r.arg(0), "revisions"), "revisions");
  r.printRows(items, "no revisions", kRevisionColumns);
}

void runSpec(Run& r) {
  api::Client& c = r.client();
  auto raw = c.GetJSON(servicePath(r, r.arg(0), "spec"));
  // The raw answer is kept so the table form prints only its yaml field while the JSON form gets
  // the whole envelope.
  r.print(json::Value(raw), [&](std::ostream& w) { renderSpec(w, raw); });
}

void runMetrics(Run& r) {
  api::Client& c = r.client();
  auto raw = c.GetJSON(servicePath(r, r.arg(0), "metrics"));
  // Same split as spec: the JSON form is the full answer, the table form is the metrics view.
  r.print(json::Value(raw), [&](std::ostream& w) { serverlessRenderMetrics(w, raw); });
}

}  // namespace

// Create and update share serverlessAddServiceFlags, so a flag added there appears on both
// commands.
void registerServerlessServices(cli::Command& g) {
  declare(g, {.use = "list",
              .shortHelp = "List serverless services in the project",
              .args = cli::ArgRule::none(),
              .run = runList});
  declare(g, {.use = "get <name>",
              .shortHelp = "Show one serverless service",
              .args = cli::ArgRule::exactly(1),
              .run = runGet});
  declare(g,
          {.use = "create <name>",
           .shortHelp = "Create a serverless service",
           .args = cli::ArgRule::exactly(1),
           .run = runCreate,
           .longHelp =
               "Create a serverless service from a container image.\n"
               "\n"
               "Only --image is required. Every other flag overrides a platform default: the\n"
               "container listens on port 8080, gets a small guaranteed envelope of 250m CPU and\n"
               "512Mi memory, and scales from 0 to 10 instances at 80 concurrent requests each.\n"
               "A service is reachable only inside its project unless you pass --publish.\n"
               "\n"
               "Credentials belong in --env-from-secret, not --env: a value typed on the command\n"
               "line stays in your shell history.\n"
               "\n"
               "The service answers 202 while the image is pulled and the first revision becomes\n"
               "ready; watch it with 'quorvel serverless get'. Split traffic between revisions\n"
               "later with 'quorvel serverless set-traffic'.",
           .flags = serverlessAddServiceFlags});
  declare(g,
          {.use = "update <name>",
           .shortHelp = "Update a serverless service",
           .args = cli::ArgRule::exactly(1),
           .run = runUpdate,
           .longHelp =
               "Update a serverless service. A setting you do not name stays as it is.\n"
               "\n"
               "Grouped flags replace their whole group: the environment (--env), the import\n"
               "list (--env-from-secret, --env-from-config-map), the compute envelope (--size,\n"
               "or --cpu, --memory, --cpu-limit, --memory-limit), the publishing pair\n"
               "(--publish, --publish-host) and the port list (--port, --port-name). The scaling\n"
               "flags (--min-scale, --max-scale, --concurrency) merge onto the current scaling.\n"
               "\n"
               "Each accepted update makes a new revision, and traffic follows it unless a split\n"
               "set with 'quorvel serverless set-traffic' says otherwise.",
           .flags = serverlessAddServiceFlags});
  declare(g, {.use = "delete <name>",
              .shortHelp = "Delete a serverless service",
              .args = cli::ArgRule::exactly(1),
              .run = runDelete,
              .longHelp = "Delete a serverless service. This needs the project admin role, asks\n"
                          "no confirmation and cannot be undone."});
  // ArgRule::atLeast(2) is what lets runSetTraffic drop the first argument without checking for an
  // empty entry list.
  declare(g,
          {.use = "set-traffic <name> <revision>=<percent> [<revision>=<percent>...]",
           .shortHelp = "Split traffic across a service's revisions",
           .args = cli::ArgRule::atLeast(2),
           .run = runSetTraffic,
           .longHelp =
               "Split a service's traffic across its revisions. The split you give replaces the\n"
               "current one as a whole; it is not merged. The shares must add up to 100, and\n"
               "'latest' follows the newest revision as new ones are made.\n"
               "\n"
               "The service answers 202: the routing moves shortly after, not at once.",
           .example = "  # roll back: pin every request to one revision\n"
                      "  quorvel serverless set-traffic api api-00006=100\n"
                      "\n"
                      "  # canary: 90% on the newest revision, 10% on an older one\n"
                      "  quorvel serverless set-traffic api latest=90 api-00006=10"});
  declare(g, {.use = "revisions <name>",
              .shortHelp = "List a service's revisions",
              .args = cli::ArgRule::exactly(1),
              .run = runRevisions,
              .longHelp = "List a service's revisions, newest first. TRAFFIC is the share each\n"
                          "revision actually serves."});
  declare(g, {.use = "spec <name>",
              .shortHelp = "Print a service's live definition as YAML",
              .args = cli::ArgRule::exactly(1),
              .run = runSpec,
              .longHelp =
                  "Print a service's live definition as YAML. The definition is sanitised:\n"
                  "bookkeeping fields are removed and the values of credential-like environment\n"
                  "variables are redacted. -o json or -o yaml show the full envelope."});
  declare(g, {.use = "metrics <name>",
              .shortHelp = "Show a service's live instance counts and readiness",
              .args = cli::ArgRule::exactly(1),
              .run = runMetrics,
              .longHelp = "Show a service's instance counts and readiness as they are now. The\n"
                          "counts are live; there is no history."});
}

// Builds the group with scope::service(api::ServerlessAPI), then attaches services, logs and
// deploy, and triggers beneath it, so every command of the three registration calls sits under
// that one group.
void registerServerless(cli::Command& root) {
  auto& g =
      group(root, "serverless", "Manage serverless services (scale-to-zero container services)",
            "Manage a project's serverless services: container services that scale to zero\n"
            "when idle, run by serverless-api.\n"
            "\n"
            "Requests go to the address in $VYR_SERVERLESS_API when it is set, else to\n"
            "$VYR_API, else to the saved or built-in address, which serves the public API\n"
            "too. A project given by name or slug is first looked up on the main API (where\n"
            "--api applies); a project id is used as it is.",
            scope::service(api::ServerlessAPI));
  registerServerlessServices(g);
  registerServerlessLogsDeploy(g);
  registerServerlessTriggers(g);
}

}  // namespace quorvel::cmd
