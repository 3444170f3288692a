// `audit`: one page of the selected project's audit trail.
#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/families.h"
#include "cmd/run.h"

namespace quorvel::cmd {

namespace {

constexpr int64_t kAuditMaxLimit = 200;

std::string auditTime(const std::string& ts) { return keysTime(ts, "-"); }

const Columns kAuditColumns = {
    col::fn("TIME", [](const LooseObject& o) { return auditTime(o.str("ts")); }),
    col::text("ACTOR", "actor"),
    col::text("ACTION", "action"),
    col::text("TARGET", "target"),
};

struct AuditPage {
  std::vector<json::Raw> entries;
  std::string nextPageToken;
};

AuditPage auditDecode(const json::Raw& raw) {
  AuditPage page;
  try {
    api::decode::object(raw, "auditPage",
                        {{"entries",
                          [&](const json::Raw& v, const std::string& where) {
                            page.entries = api::decode::toArray(v, where);
                          }},
                         {"next_page_token", [&](const json::Raw& v, const std::string& where) {
                            page.nextPageToken = api::decode::toString(v, where);
                          }}});
  } catch (const Error& e) {
    throw wrapError("decoding audit entries: ", e);
  }
  return page;
}

void runAudit(Run& r) {
  bool limitGiven = r.changed("limit");
  int64_t limit = r.integer("limit");
  if (limitGiven && (limit < 1 || limit > kAuditMaxLimit)) {
    throw Error(strf("--limit must be between 1 and %d", static_cast<int>(kAuditMaxLimit)));
  }
  std::string path = api::ProjectPath(r.projectId(), {"audit"});
  // Keys in sorted order; a parameter not asked for is not sent at all.
  std::vector<std::string> query;
  if (limitGiven) query.push_back("limit=" + std::to_string(limit));
  if (!r.str("page-token").empty())
    query.push_back("page_token=" + api::queryEscape(r.str("page-token")));
  if (!query.empty()) path += "?" + joinStrings(query, "&");

  AuditPage page = auditDecode(r.client().GetJSON(api::Context{}, path));
  if (!page.nextPageToken.empty()) {
    r.err() << "older entries exist; continue with --page-token " << page.nextPageToken << "\n";
    r.err().flush();
  }
  r.printRows(page.entries, "no audit entries", kAuditColumns);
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
             f.addInt("limit", 0, 0, "entries to show, 1-200 (default: the server's page size)");
             f.addString("page-token", 0, "", "continue from the token printed by a previous run");
           }});
}

}  // namespace quorvel::cmd
