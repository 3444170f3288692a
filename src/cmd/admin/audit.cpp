// `audit`: one page of the selected project's audit trail.
#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/families.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

// The upper bound for --limit. It is checked before any request is made.
constexpr int64_t kAuditMaxLimit = 200;

std::string auditTime(const std::string& ts) { return keysTime(ts, "-"); }

const Columns kAuditColumns = {
    col::fn("TIME", [](const LooseObject& o) { return auditTime(o.str("ts")); }),
    col::text("ACTOR", "actor"),
    col::text("ACTION", "action"),
    col::text("TARGET", "target"),
};

// Decode failures are rethrown with a prefix, so the message says what was being decoded.
api::decode::RawPage auditDecode(const json::Raw& raw) {
  try {
    return api::decode::rawPage(raw, "auditPage", "entries");
  } catch (const Error& e) {
    throw wrapError("decoding audit entries: ", e);
  }
}

void runAudit(Run& r) {
  // The flag's default of 0 stands for "not given". Only an explicit value is range-checked and
  // sent, so "--limit 0" is refused while leaving --limit out sends no limit at all.
  bool limitGiven = r.changed("limit");
  int64_t limit = r.integer("limit");
  if (limitGiven && (limit < 1 || limit > kAuditMaxLimit)) {
    throw Error(strf("--limit must be between 1 and %d", static_cast<int>(kAuditMaxLimit)));
  }
  std::string path = api::ProjectPath(r.projectId(), {"audit"});
  // Keys in sorted order; a parameter not asked for is not sent at all.
  std::vector<std::string> query;
  if (limitGiven) query.push_back("limit=" + std::to_string(limit));
  // The token is escaped because it is free text that may hold '&', '=' or spaces.
  if (!r.str("page-token").empty())
    query.push_back("page_token=" + api::queryEscape(r.str("page-token")));
  if (!query.empty()) path += "?" + joinStrings(query, "&");

  api::decode::RawPage page = auditDecode(r.client().GetJSON(path));
  // The hint goes to standard error so standard output holds only the rows. It is flushed before
  // the rows are printed.
  if (!page.nextPageToken.empty()) {
    r.err() << "older entries exist; continue with --page-token " << page.nextPageToken << "\n";
    r.err().flush();
  }
  r.printRows(page.items, "no audit entries", kAuditColumns);
}

}  // namespace

void registerAudit(cli::Command& root) {
  declare(root,
          {.use = "audit",
           .shortHelp = "Show the project's audit trail",
           .args = cli::ArgRule::none(),
           .scope = scope::projectPath(),
           .run = runAudit,
           .longHelp =
               "Show one page of the selected project's audit trail, newest first. Every member\n"
               "of a project can read it.\n"
               "\n"
               "A larger --limit gives a longer page; when older entries exist, the token to\n"
               "continue with is printed on standard error.",
           .flags = [](cli::FlagSet& f) {
             // Default 0 together with the changed() check in runAudit means the server's page
             // size applies.
             f.addInt("limit", 0, 0, "entries to show, 1-200 (default: the server's page size)");
             f.addString("page-token", 0, "", "continue from the token printed by a previous run");
           }});
}

}  // namespace quorvel::cmd
