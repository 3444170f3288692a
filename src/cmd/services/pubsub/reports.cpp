// Pub/sub project reports: the direct broker credentials, per-topic traffic
// counters and the message-storage budget.
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "cmd/frame/run.h"
#include "cmd/services/pubsub/pubsub.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// One row builder serves each topic and the totals, so the totals line up under the same eight
// columns. Counts are printed as plain integers and byte fields in human units.
std::vector<std::string> usageRow(const LooseObject& t) {
  return {output::orDash(t.str("name")),
          std::to_string(t.integer("published")),
          std::to_string(t.integer("delivered")),
          output::humanBytes(t.integer("published_bytes")),
          output::humanBytes(t.integer("delivered_bytes")),
          output::humanBytes(t.integer("storage_bytes")),
          output::humanBytes(t.integer("backlog_bytes")),
          std::to_string(t.integer("subscriptions"))};
}

void pubsubUsageRender(std::ostream& w, const json::Raw& raw) {
  LooseObject usage = decodeSummary(raw);
  auto topics = usage.array("topics");
  // With no topics, only this line is printed: no header, no totals row and no caveat.
  if (topics.empty()) {
    w << "no topics, so nothing has been metered\n";
    return;
  }
  output::TabWriter tw(w);
  tw.row({"TOPIC", "PUBLISHED", "DELIVERED", "IN", "OUT", "STORED", "BACKLOG", "SUBSCRIPTIONS"});
  for (const auto& t : topics) tw.row(usageRow(decodeSummary(t)));
  // The totals row comes last, taken from the totals object rather than summed here.
  tw.row(usageRow(usage.object("totals")));
  // The table is flushed before the caveat is written straight to w. This keeps the aligned rows
  // ahead of the note.
  tw.flush();
  std::string caveat = usage.str("caveat");
  if (!caveat.empty()) w << "\nnote: " << caveat << "\n";
}

// The budget fields are listed as label and value pairs. The note about the future budget is added
// only when the service reports that the project is not provisioned.
void pubsubQuotaRender(std::ostream& w, const json::Raw& raw) {
  LooseObject q = decodeSummary(raw);
  agentsPrintKV(w, {
                       {"budget", output::humanBytes(q.integer("limit_bytes"))},
                       {"claimed by topics", output::humanBytes(q.integer("allocated_bytes"))},
                       {"available", output::humanBytes(q.integer("available_bytes"))},
                       {"stored", output::humanBytes(q.integer("storage_bytes"))},
                       {"unacknowledged", output::humanBytes(q.integer("backlog_bytes"))},
                       {"topics", std::to_string(q.integer("topics"))},
                   });
  if (!q.boolean("provisioned")) {
    w << "\nnote: this project has no topics yet, so the budget shown is the one it will be "
         "given\n";
  }
}

// For example, the report "usage" builds the project path from the segments "pubsub" and "usage".
std::string reportPath(Run& r, const std::string& report) {
  return api::ProjectPath(r.projectId(), {"pubsub", report});
}

// Credentials have no custom table and are printed as a plain object.
void runCredentials(Run& r) { r.printObject(r.client().GetJSON(reportPath(r, "credentials"))); }

void runUsage(Run& r) {
  auto raw = r.client().GetJSON(reportPath(r, "usage"));
  r.print(json::Value(raw), [&](std::ostream& w) { pubsubUsageRender(w, raw); });
}

void runQuota(Run& r) {
  auto raw = r.client().GetJSON(reportPath(r, "quota"));
  r.print(json::Value(raw), [&](std::ostream& w) { pubsubQuotaRender(w, raw); });
}

}  // namespace

// These three reports hang directly under pubsub, beside the topics and subscriptions groups, and
// run with no arguments.
void registerPubsubReports(cli::Command& root) {
  cli::Command& g = pubsubGroup(root);
  declare(g, {.use = "credentials",
              .shortHelp = "Show this project's direct broker connection details",
              .args = cli::ArgRule::none(),
              .run = runCredentials,
              .longHelp =
                  "Print the endpoint and token a client uses to reach the message broker\n"
                  "directly. Connecting directly is a supported path: for a long-lived consumer,\n"
                  "a client library that speaks the broker's own protocol, or throughput that one\n"
                  "request per pull cannot reach.\n"
                  "\n"
                  "The output holds a credential that works for this project only (producing and\n"
                  "consuming inside it). It does not expire, and it can only be revoked by\n"
                  "rotating a signing key that every project shares, so keep it safe.\n"
                  "\n"
                  "Needs the project admin role."});
  declare(g, {.use = "usage",
              .shortHelp = "Show per-topic message and byte counters for the project",
              .args = cli::ArgRule::none(),
              .run = runUsage,
              .longHelp =
                  "Show what the broker itself handled for each topic, and the totals. The byte\n"
                  "columns are in binary units; -o json and -o yaml give the exact counts.\n"
                  "\n"
                  "The counters run from when a broker last loaded each topic and reset when a\n"
                  "broker restarts: read them as a usage signal and a source of rates, not as a\n"
                  "ledger."});
  declare(g, {.use = "quota",
              .shortHelp = "Show the project's message-storage budget and what is left",
              .args = cli::ArgRule::none(),
              .run = runQuota,
              .longHelp =
                  "Show the project's message-storage budget. A topic claims its whole\n"
                  "--max-bytes the moment it exists, so the amount claimed by topics (normally\n"
                  "far more than what is stored) decides whether the next topic fits. Creating\n"
                  "a topic, or raising a topic's --max-bytes, is refused when it would not fit."});
}

}  // namespace quorvel::cmd
