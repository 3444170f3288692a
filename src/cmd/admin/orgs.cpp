// The `orgs` group: organisations and their members. These routes are
// global, so every command runs on the main client with its project cleared.
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/admin/shared.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "json/value.h"

namespace quorvel::cmd {

namespace {

// "/v1/orgs" and each segment escaped on its own.
std::string orgsPath(const std::vector<std::string>& segments = {}) {
  // Each segment is escaped on its own, so a "/" inside a typed id cannot add a path level. For
  // example, {"abc", "members"} gives "/v1/orgs/abc/members".
  std::string p = "/v1/orgs";
  for (const auto& s : segments) p += "/" + api::pathEscape(s);
  return p;
}

// "2024-05-01 13:07" in UTC for an RFC 3339 time, "-" when empty, else the
// text as it came.
std::string orgsCreatedCell(const std::string& ts) {
  if (ts.empty()) return "-";
  // Text that is not an RFC 3339 time is shown unchanged instead of being cut apart below.
  if (!rfc3339Seconds(ts)) return ts;
  std::string utc = keysTime(ts, "-");
  size_t t = utc.find('T');
  // Cuts keysTime's result at its 'T'. For "2024-05-01T13:07:42Z" the date part is "2024-05-01",
  // and the five characters after the T are "13:07".
  return utc.substr(0, t) + " " + utc.substr(t + 1, 5);
}

// The normalised role, or the refusal quoting the value as typed.
std::string orgsRole(const Run& r, bool required) {
  const std::string& typed = r.str("role");
  // Only set-role passes required=true. Whitespace-only input counts as missing, so `--role " "`
  // fails here before any request.
  if (required && trimSpace(typed).empty()) {
    throw Error("--role is required: \"admin\" or \"member\"");
  }
  // Any other value is left to adminRole to normalise or refuse.
  return adminRole(typed);
}

const Columns kOrgColumns = {
    col::text("SLUG", "slug"),      col::text("NAME", "name"), col::integer("PROJECTS", "projects"),
    col::integer("USERS", "users"), col::text("ID", "id"),
};

// No user id column. Set-role and remove take ids that only the JSON output shows, as the list
// help says.
const Columns kOrgMemberColumns = {
    col::text("EMAIL", "email"),
    col::text("ROLE", "role"),
    col::fn("CREATED", [](const LooseObject& m) { return orgsCreatedCell(m.str("created_at")); }),
};

void runOrgsList(Run& r) {
  r.printRows(r.client().ListJSON(orgsPath(), "orgs"), "no organizations", kOrgColumns);
}

void runOrgsCreate(Run& r) {
  api::Client& c = r.client();
  const std::string& slug = r.arg(0);
  const std::string& name = r.str("name");
  // An empty --name falls back to the slug, so a name is always sent.
  auto body = json::MapBuilder().set("slug", slug).set("name", name.empty() ? slug : name).build();
  r.printObject(c.PostJSON(orgsPath(), body));
}

void runOrgsDelete(Run& r) {
  // Every command that takes an id checks it is a UUID before any request, so a malformed id fails
  // locally with the argument's name.
  orgsRequireUUID("orgID", r.arg(0));
  r.client().Delete(orgsPath({r.arg(0)}));
  r.line("deleted org " + r.arg(0));
}

void runMembersList(Run& r) {
  orgsRequireUUID("orgID", r.arg(0));
  r.printRows(r.client().ListJSON(orgsPath({r.arg(0), "members"}), "members"), "no members",
              kOrgMemberColumns);
}

void runMembersAdd(Run& r) {
  orgsRequireUUID("orgID", r.arg(0));
  // The role is normalised even when --role was not given, so the flag's default "member" also
  // goes through adminRole. The result is only sent when the flag was changed.
  std::string role = orgsRole(r, false);
  json::MapBuilder body;
  body.set("email", r.arg(1));
  // Without --role the service applies its own default.
  if (r.changed("role")) body.set("role", role);
  r.printObject(r.client().PostJSON(orgsPath({r.arg(0), "members"}), body.build()));
}

void runMembersSetRole(Run& r) {
  orgsRequireUUID("orgID", r.arg(0));
  orgsRequireUUID("userID", r.arg(1));
  // Set-role's flag default is empty, so omitting --role fails here.
  std::string role = orgsRole(r, true);
  auto body = json::MapBuilder().set("role", role).build();
  r.printObject(r.client().PatchJSON(orgsPath({r.arg(0), "members", r.arg(1)}), body));
}

void runMembersRemove(Run& r) {
  orgsRequireUUID("orgID", r.arg(0));
  orgsRequireUUID("userID", r.arg(1));
  r.client().Delete(orgsPath({r.arg(0), "members", r.arg(1)}));
  // Both ids are echoed as typed.
  r.line("removed user " + r.arg(1) + " from org " + r.arg(0));
}

}  // namespace

// Registered with global scope, so a project given by flag, environment or saved default is not
// applied to these routes.
void registerOrgs(cli::Command& root) {
  auto& orgs =
      group(root, "orgs", "Manage organizations and their members",
            "Manage organizations and their members.\n"
            "\n"
            "An organization is the top of the platform's hierarchy: it owns projects and\n"
            "users, and its admins hold the admin role on every project in it. Creating and\n"
            "deleting organizations and changing their membership are platform-admin\n"
            "actions. Organizations and users are addressed by id (a UUID).\n"
            "\n"
            "These routes are not project-scoped: --project, $VYR_PROJECT and the saved\n"
            "default project are ignored. The service is reached at --api, else $VYR_API,\n"
            "else the address saved with 'quorvel config set-api', else the built-in one.",
            scope::global());

  declare(orgs, {.use = "list",
                 .shortHelp = "List organizations",
                 .args = cli::ArgRule::none(),
                 .run = runOrgsList});
  declare(orgs, {.use = "create <slug>",
                 .shortHelp = "Create an organization",
                 .args = cli::ArgRule::exactly(1),
                 .run = runOrgsCreate,
                 .longHelp = "Create an organization. The slug is its stable, unique handle (the\n"
                             "service lower-cases and trims it); the display name defaults to it.",
                 .flags = [](cli::FlagSet& f) {
                   f.addString("name", 0, "", "display name (defaults to the slug)");
                 }});
  declare(orgs, {.use = "delete <orgID>",
                 .shortHelp = "Delete an empty organization",
                 .args = cli::ArgRule::exactly(1),
                 .run = runOrgsDelete,
                 .longHelp = "Delete an organization. The service refuses one that still has\n"
                             "projects or users, and the default organization."});

  auto& members = group(orgs, "members", "Manage an organization's members",
                        "Manage an organization's members. An organization admin holds the admin\n"
                        "role on every project of the organization, from the next request on.");
  declare(members, {.use = "list <orgID>",
                    .shortHelp = "List an organization's members",
                    .args = cli::ArgRule::exactly(1),
                    .run = runMembersList,
                    .longHelp = "List an organization's members. The user ids that set-role and\n"
                                "remove take are shown with -o json."});
  declare(members,
          {.use = "add <orgID> <email>",
           .shortHelp = "Grant a user an org-level role",
           .args = cli::ArgRule::exactly(2),
           .run = runMembersAdd,
           .longHelp = "Grant a user an org-level role. Adding an existing member again at the\n"
                       "same role changes nothing; at another role it is refused (use set-role).",
           .flags = [](cli::FlagSet& f) {
             // Add defaults to "member", while set-role below defaults to empty so that its role
             // must be given.
             f.addString("role", 0, "member", "org role: \"admin\" or \"member\"");
           }});
  declare(members,
          {.use = "set-role <orgID> <userID>",
           .shortHelp = "Change an existing member's org role",
           .args = cli::ArgRule::exactly(2),
           .run = runMembersSetRole,
           .longHelp = "Change an existing member's org role. The service refuses to demote an\n"
                       "organization's only admin.",
           .flags = [](cli::FlagSet& f) {
             f.addString("role", 0, "", "org role: \"admin\" or \"member\" (required)");
           }});
  declare(members,
          {.use = "remove <orgID> <userID>",
           .shortHelp = "Revoke a user's org-level role",
           .args = cli::ArgRule::exactly(2),
           .run = runMembersRemove,
           .longHelp = "Revoke a user's org-level role. This takes away the project access\n"
                       "inherited from the organization and keeps the user's own project\n"
                       "memberships. The service refuses to remove an organization's only admin."});
}

}  // namespace quorvel::cmd
