// `quota`: the selected project's limits and how much of each is in use.
#include "api/client.h"
#include "cmd/frame/families.h"
#include "cmd/frame/run.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// A quota counts as unlimited when its "hard" value is empty or the string "0". For example, hard
// "0" shows LIMIT "unlimited" and USED_PCT "-" rather than a percentage of a zero cap.
bool quotaUnlimited(const LooseObject& o) {
  std::string hard = o.str("hard");
  return hard.empty() || hard == "0";
}

// The label the service puts before ": " in its display text, else the resource.
std::string quotaLabel(const LooseObject& o) {
  std::string display = o.str("display");
  size_t sep = display.find(": ");
  if (sep != std::string::npos && sep > 0) return display.substr(0, sep);
  return output::orDash(o.str("resource"));
}

// A percentage of no cap has no meaning, so unlimited rows get "-". Other rows format the
// service's used_pct through agentsScalar and append "%".
std::string quotaPct(const LooseObject& o) {
  if (quotaUnlimited(o)) return "-";
  return agentsScalar(nlohmann::json(o.number("used_pct"))) + "%";
}

const Columns kQuotaColumns = {
    col::fn("RESOURCE", quotaLabel),
    col::text("USED", "used"),
    col::fn("LIMIT",
            [](const LooseObject& o) { return quotaUnlimited(o) ? "unlimited" : o.str("hard"); }),
    col::fn("USED_PCT", quotaPct),
};

// The table's rows come from the answer's "quotas" array. An empty array prints the no-limits
// message instead of a table.
void quotaRender(std::ostream& w, const json::Raw& raw) {
  renderColumns(w, decodeSummary(raw).array("quotas"), "no limits are set for this project",
                kQuotaColumns);
}

// One GET of the project's quota route. The same raw answer feeds both the printed value and the
// table callback, so only one request is made.
void runQuota(Run& r) {
  auto raw = r.client().GetJSON(api::ProjectPath(r.projectId(), {"quota"}));
  r.print(json::Value(raw), [&](std::ostream& w) { quotaRender(w, raw); });
}

}  // namespace

// No positional arguments are accepted, and the project-path scope supplies the project that
// runQuota reads.
void registerQuota(cli::Command& root) {
  declare(root, {.use = "quota",
                 .shortHelp = "Show the project's limits and how much of each is in use",
                 .args = cli::ArgRule::none(),
                 .scope = scope::projectPath(),
                 .run = runQuota,
                 .longHelp = "Show the selected project's limits and how much of each is in use.\n"
                             "\n"
                             "The figures are read live from the platform's own accounting; "
                             "\"unlimited\"\nmeans no cap is set."});
}

}  // namespace quorvel::cmd
