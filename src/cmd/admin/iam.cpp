// The `iam` group: who holds a role on the selected project (people,
// service accounts, break-glass grants). Every input check runs before the
// project is resolved, so a refused argument never builds a client.
#include <string>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/admin/shared.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// Refuses anything that is not a UUID, an email address in particular, with a hint on how to find
// the id. Callers run it before projectId(), so a bad id never resolves a project.
void iamRequireUUID(const std::string& label, const std::string& value) {
  if (looksLikeUUID(value)) return;
  throw Error(goQuote(value) + " is not a " + label +
              " (these commands take the id, a UUID, not an email address) - run 'quorvel iam "
              "members list -o json' to find it");
}

// A role made of whitespace counts as missing. Because the set-role flags default to "", this
// check is what makes --role required for those commands. adminRole turns the typed text into the
// value sent.
json::Value iamRoleBody(const Run& r) {
  const std::string& typed = r.str("role");
  if (trimSpace(typed).empty()) throw Error("--role is required: admin or member");
  return json::MapBuilder().set("role", adminRole(typed)).build();
}

// Gives "-" when there is no expiry; otherwise the formatted time, with " (expired)" appended when
// the service marks the grant as expired.
std::string iamExpiry(const LooseObject& m) {
  std::string at = m.str("expires_at");
  if (at.empty()) return "-";
  std::string cell = keysTime(at, "-");
  if (m.boolean("expired")) cell += " (expired)";
  return cell;
}

const Columns kIamMemberColumns = {
    col::text("EMAIL", "email"),
    col::text("ROLE", "role"),
    col::fn("KIND",
            [](const LooseObject& m) {
              // A break-glass grant shows as "break-glass" whatever its kind, and an empty kind
              // shows as a dash.
              return m.boolean("break_glass") ? std::string("break-glass")
                                              : output::orDash(m.str("kind"));
            }),
    col::yesNo("EXTERNAL", "external"),
    col::fn("EXPIRES", iamExpiry),
};

void runMembersList(Run& r) {
  const std::string& id = r.projectId();
  r.printRows(r.client().ListJSON(api::ProjectPath(id, {"members"}), "members"), "no members",
              kIamMemberColumns);
}

void runMembersAdd(Run& r) {
  // The role is turned into its sent form before the project is resolved. The email is not checked
  // locally.
  std::string role = adminRole(r.str("role"));
  const std::string& id = r.projectId();
  auto body = json::MapBuilder().set("email", r.arg(0)).set("role", role).build();
  r.printObject(r.client().PostJSON(api::ProjectPath(id, {"members"}), body));
}

void runMembersSetRole(Run& r) {
  // Checks run in order: the id first, then the role, and the project last.
  iamRequireUUID("user id", r.arg(0));
  auto body = iamRoleBody(r);
  const std::string& id = r.projectId();
  r.printObject(r.client().PatchJSON(api::ProjectPath(id, {"members", r.arg(0)}), body));
}

void runMembersRemove(Run& r) {
  iamRequireUUID("user id", r.arg(0));
  const std::string& id = r.projectId();
  // The confirmation line is printed once Delete has returned.
  r.client().Delete(api::ProjectPath(id, {"members", r.arg(0)}));
  r.line("removed member " + r.arg(0));
}

void runServiceAccountsSetRole(Run& r) {
  iamRequireUUID("service account id", r.arg(0));
  auto body = iamRoleBody(r);
  const std::string& id = r.projectId();
  // Service-account grants live under the members route, below "service-accounts".
  r.printObject(
      r.client().PatchJSON(api::ProjectPath(id, {"members", "service-accounts", r.arg(0)}), body));
}

void runServiceAccountsRemove(Run& r) {
  iamRequireUUID("service account id", r.arg(0));
  const std::string& id = r.projectId();
  r.client().Delete(api::ProjectPath(id, {"members", "service-accounts", r.arg(0)}));
  r.line("removed service account grant " + r.arg(0));
}

void runBreakGlass(Run& r) {
  // Only blankness is checked here, and the reason is sent as typed, surrounding spaces included.
  const std::string& reason = r.str("reason");
  if (trimSpace(reason).empty()) {
    throw Error("--reason is required: it is shown to the project's members verbatim");
  }
  json::MapBuilder body;
  body.set("reason", reason);  // as typed: the members read it verbatim
  // Role and minutes are added only when given, so the service's defaults apply otherwise. An
  // explicit "--minutes 0" is sent as 0.
  if (r.changed("role")) body.set("role", adminRole(r.str("role")));
  if (r.changed("minutes")) body.set("minutes", r.integer("minutes"));
  const std::string& id = r.projectId();
  r.printObject(r.client().PostJSON(api::ProjectPath(id, {"break-glass"}), body.build()));
}

}  // namespace

// Builds iam with members {list, add, set-role, remove}, service-accounts {set-role, remove} and
// break-glass. Every command inherits the project-path scope from the group.
void registerIam(cli::Command& root) {
  auto& iam =
      group(root, "iam", "Manage who can access this project",
            "Manage who holds a role on the selected project: people, service accounts that\n"
            "were granted a project role, and break-glass grants.\n"
            "\n"
            "A project has exactly two roles: admin may also change the project's\n"
            "membership, member may only use its resources. A project always keeps at least\n"
            "one human admin, so removing or demoting the last one is refused (service\n"
            "accounts, which cannot manage membership, have no such guard). Removing a grant\n"
            "leaves the account and its keys intact. The write commands take a user or\n"
            "service account id (a UUID, see 'quorvel iam members list -o json'); only\n"
            "'members add' takes an email address.\n"
            "\n"
            "The project is chosen by --project, $VYR_PROJECT or the saved default. The\n"
            "service is reached at --api, else $VYR_API, else the address saved with\n"
            "'quorvel config set-api', else the built-in one.",
            scope::projectPath());

  auto& members =
      group(iam, "members", "List and manage the people who hold a role on the project");
  declare(members,
          {.use = "list",
           .shortHelp = "List everyone who holds a role on the project",
           .args = cli::ArgRule::none(),
           .run = runMembersList,
           .longHelp = "List everyone who holds a role on the project, break-glass grants\n"
                       "included (expired ones too). -o json also shows the user and\n"
                       "service account ids, and who took a break-glass grant and why."});
  declare(members,
          {.use = "add <email>",
           .shortHelp = "Grant a project role to an existing account, by email",
           .args = cli::ArgRule::exactly(1),
           .run = runMembersAdd,
           .longHelp = "Grant a project role to an account that already exists. When no account\n"
                       "holds the address the service says so: invite it with 'quorvel\n"
                       "invitations create' instead.",
           .flags = [](cli::FlagSet& f) {
             // Defaults to member, so `members add` works without --role, unlike set-role.
             f.addString("role", 0, "member", "role to grant: admin or member");
           }});
  declare(members, {.use = "set-role <userID>",
                    .shortHelp = "Change a member's project role",
                    .args = cli::ArgRule::exactly(1),
                    .run = runMembersSetRole,
                    .flags = [](cli::FlagSet& f) {
                      // The empty default is refused by iamRoleBody, which makes this flag
                      // required.
                      f.addString("role", 0, "", "new role: admin or member (required)");
                    }});
  declare(members, {.use = "remove <userID>",
                    .shortHelp = "Revoke a member's access to the project",
                    .args = cli::ArgRule::exactly(1),
                    .run = runMembersRemove,
                    .longHelp = "Revoke a member's access to the project; the account itself is\n"
                                "kept. This also hands a break-glass grant back early."});

  auto& sa =
      group(iam, "service-accounts", "Manage the service accounts that hold a role on the project");
  declare(sa, {.use = "set-role <serviceAccountID>",
               .shortHelp = "Change a service account's project role",
               .args = cli::ArgRule::exactly(1),
               .run = runServiceAccountsSetRole,
               .flags = [](cli::FlagSet& f) {
                 f.addString("role", 0, "", "new role: admin or member (required)");
               }});
  declare(sa, {.use = "remove <serviceAccountID>",
               .shortHelp = "Revoke a service account's access to the project",
               .args = cli::ArgRule::exactly(1),
               .run = runServiceAccountsRemove,
               .longHelp = "Revoke a service account's access to the project; the service account\n"
                           "and its keys are kept."});

  declare(iam,
          {.use = "break-glass",
           .shortHelp = "Take temporary, recorded access to a project you do not belong to",
           .args = cli::ArgRule::none(),
           .run = runBreakGlass,
           .longHelp =
               "Take temporary, recorded access to a project in which you hold no role (a\n"
               "platform-admin action). The grant is an ordinary membership row that the\n"
               "project's members see in 'quorvel iam members list', expired grants included,\n"
               "and it is written to the project's audit log with your name and reason.\n"
               "\n"
               "The reason needs at least eight characters. The grant lasts 240 minutes unless\n"
               "--minutes says otherwise (at most 1440), defaults to the admin role, and can be\n"
               "handed back early with 'quorvel iam members remove'.",
           .flags = [](cli::FlagSet& f) {
             // The empty default is refused by runBreakGlass.
             f.addString("reason", 0, "",
                         "why you need this access, shown to the project's members (required, at "
                         "least 8 characters)");
             f.addString("role", 0, "",
                         "role to grant yourself: admin or member (server default: admin)");
             // The default of 0 is never sent, because runBreakGlass sends minutes only when the
             // flag was given.
             f.addInt("minutes", 0, 0,
                      "how long the grant lasts (server default: 240, maximum: 1440)");
           }});
}

}  // namespace quorvel::cmd
