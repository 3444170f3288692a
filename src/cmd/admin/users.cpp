// `users`: the platform's user accounts (list, create, set-role, delete,
// reset-password). The routes are global: no project is sent.
#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/admin/unwrap.h"
#include "cmd/frame/args.h"
#include "cmd/frame/families.h"
#include "cmd/frame/prompt.h"
#include "cmd/frame/run.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// The routes of this family: the collection and one account.
const std::string kUsersPath = "/v1/users";
// The email is escaped as one path segment, so a "/" in it becomes %2F instead of a new level.
std::string usersPath(const std::string& email) {
  return kUsersPath + "/" + api::pathEscape(email);
}

const Columns kUsersColumns = {
    col::plain("EMAIL", "email"),
    col::text("ROLE", "role"),
    col::integer("AGENTS", "agent_count"),
    col::fn("PROJECTS",
            [](const LooseObject& o) {
              // Project names are joined with commas, and a dash is shown when there are none.
              return output::orDash(joinStrings(o.strings("projects"), ","));
            }),
    col::yesNo("MUST_CHANGE", "must_change_password"),
};

// Takes a member out of the object; its text when it is a JSON string.
std::string takeText(AdminMembers& members, const std::string& key) {
  // Only the first member with the key is removed. A value that is not a JSON string is removed
  // too but yields "", so it is neither shown as a row nor printed.
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != key) continue;
    std::string text = api::decode::kindOf(it->second) == "string" ? looseString(it->second) : "";
    members.erase(it);
    return text;
  }
  return "";
}

// A single-user answer: the account's fields as rows, then the temporary
// password (the only time it is shown) and the service's note.
void usersObject(std::ostream& w, const json::Raw& raw) {
  // The account is expected under a "user" wrapper, and an answer that is not an object prints as
  // a raw table.
  auto members = adminUnwrap(raw, "user");
  if (!members) {
    output::printRawTable(w, raw);
    return;
  }
  // Both values are taken out before the table is printed, so they appear after it as text rather
  // than as rows.
  std::string password = takeText(*members, "temporary_password");
  std::string note = takeText(*members, "note");
  output::printResult(w, json::Value(adminObject(*members)), "table");
  if (!password.empty()) {
    w << "\ntemporary password (shown once, hand it over now):\n" << password << "\n";
  }
  if (!note.empty()) w << "\n" << note << "\n";
}

void runUsersList(Run& r) {
  api::Client& client = r.client();
  // The first page is always fetched here. When it carries a next_page_token, ListJSON requests
  // the list again from the start, so that page is fetched twice.
  auto first = client.GetJSON(kUsersPath);
  LooseObject envelope = decodeSummary(first);
  // A first page that has more behind it: gather the whole list from the start.
  std::vector<json::Raw> items = envelope.str("next_page_token").empty()
                                     ? envelope.array("users")
                                     : client.ListJSON(kUsersPath, "users");
  r.printRows(items, "no users", kUsersColumns);
  // Unowned agents come from the first page's envelope only. They go to standard error after the
  // table, keeping standard output to the rows.
  auto unowned = envelope.strings("unowned_agents");
  if (!unowned.empty()) {
    r.err() << "\n"
            << unowned.size() << " agent(s) with no owner: " << joinStrings(unowned, ", ") << "\n";
  }
}

// The password of `--password -`: typed without echo at a terminal, else all
// of standard input without its trailing line ends.
std::string usersReadPassword(const std::string& email) {
  // The prompt and the error prefix are both passed to readSecretLine.
  std::string password = readSecretLine("Password: ", "read password from stdin: ");
  // An empty read is refused, and the error shows a piping example with this account's email
  // filled in.
  if (password.empty()) {
    throw Error(
        "--password - read nothing from stdin (pipe the password in, e.g. \"echo -n "
        "'quokka' | quorvel users create " +
        email + " --password -\")");
  }
  return password;
}

void runUsersCreate(Run& r) {
  // --org is checked before anything else, so a malformed org id fails before any password is read
  // from stdin.
  if (r.changed("org")) orgsRequireUUID("--org", r.str("org"));
  const std::string& email = r.arg(0);
  json::RecordBuilder body;
  body.always("email", email);
  if (r.changed("role")) body.always("role", r.str("role"));
  // A value of "-" reads the password from stdin; any other value is sent as typed.
  if (r.changed("password")) {
    body.always("password",
                r.str("password") == "-" ? usersReadPassword(email) : r.str("password"));
  }
  if (r.changed("org")) body.always("org_id", r.str("org"));
  auto raw = r.client().PostJSON(kUsersPath, body.build());
  r.print(json::Value(raw), [&](std::ostream& w) { usersObject(w, raw); });
}

void runUsersSetRole(Run& r) {
  // Only an empty role is refused here; whether the value is admin or user is left to the server.
  if (r.str("role").empty()) throw Error("--role is required (admin or user)");
  auto raw = r.client().PatchJSON(usersPath(r.arg(0)),
                                  json::RecordBuilder().always("role", r.str("role")).build());
  r.print(json::Value(raw), [&](std::ostream& w) { usersObject(w, raw); });
}

void runUsersDelete(Run& r) {
  r.client().Delete(usersPath(r.arg(0)));
  r.line("deleted " + r.arg(0));
}

void runUsersResetPassword(Run& r) {
  // A POST to the account's reset-password route, with no body argument. The answer goes through
  // usersObject, which prints the new temporary password after the table.
  auto raw = r.client().PostJSON(usersPath(r.arg(0)) + "/reset-password");
  r.print(json::Value(raw), [&](std::ostream& w) { usersObject(w, raw); });
}

}  // namespace

// The global scope means none of these commands needs a selected project.
void registerUsers(cli::Command& root) {
  auto& users =
      group(root, "users", "Manage platform user accounts",
            "Manage the platform's user accounts: the accounts that sign in.\n"
            "\n"
            "Platform roles are admin and user and hold across the whole platform; they are\n"
            "distinct from project roles ('quorvel iam'). Listing and editing accounts needs a\n"
            "platform admin; creating one is also open to organisation and project admins,\n"
            "for their own organisation.\n"
            "\n"
            "The routes are global: no project is needed or sent. The service is reached at\n"
            "--api, else $VYR_API, else the saved address, else the built-in one.",
            scope::global());
  declare(users,
          {.use = "list",
           .shortHelp = "List platform user accounts",
           .args = cli::ArgRule::none(),
           .run = runUsersList,
           .longHelp = "List platform user accounts with the agents they own.\n"
                       "\n"
                       "The AGENTS count covers only projects in which you hold a grant. Agents\n"
                       "without an owner (deployed before accounts existed, or by a machine\n"
                       "credential) are listed after the table, on standard error."});
  declare(
      users,
      {.use = "create <email>",
       .shortHelp = "Create a platform user account",
       .args = cli::ArgRule::exactly(1),
       .run = runUsersCreate,
       .longHelp = "Create a platform user account.\n"
                   "\n"
                   "Without --password the platform generates a strong temporary password and\n"
                   "returns it once; every new account must change its password at first sign-in.\n"
                   "--password - reads the password from standard input (typed without echo on a\n"
                   "terminal), which keeps it out of shell history and the process list.",
       .flags = [](cli::FlagSet& f) {
         f.addString("role", 0, "", "platform role: admin or user (default \"user\")");
         f.addString("password", 0, "",
                     "initial password, or \"-\" to read it from stdin (default: the "
                     "platform generates a temporary one and prints it once)");
         f.addString("org", 0, "", "org id to create the account in (default: your own org)");
       }});
  // The role comes from --role rather than a positional argument, so it is checked in
  // runUsersSetRole instead of by the argument rule.
  declare(users, {.use = "set-role <email>",
                  .shortHelp = "Change a user's platform role",
                  .args = cli::ArgRule::exactly(1),
                  .run = runUsersSetRole,
                  .longHelp = "Change a user's platform role (admin or user).\n"
                              "\n"
                              "The change takes effect at once. Removing your own admin role, or "
                              "demoting the\nlast admin, is refused.",
                  .flags = [](cli::FlagSet& f) {
                    f.addString("role", 0, "", "new platform role: admin or user (required)");
                  }});
  declare(users, {.use = "delete <email>",
                  .shortHelp = "Delete a platform user account",
                  .args = cli::ArgRule::exactly(1),
                  .run = runUsersDelete,
                  .longHelp = "Delete a platform user account.\n"
                              "\n"
                              "Its agents keep running and become unowned; tokens already issued "
                              "to it stay\nvalid until they expire."});
  declare(users, {.use = "reset-password <email>",
                  .shortHelp = "Issue a new temporary password for a user",
                  .args = cli::ArgRule::exactly(1),
                  .run = runUsersResetPassword,
                  .longHelp = "Issue a new temporary password for a user, returned once.\n"
                              "\n"
                              "This is the only way back in for a locked-out user."});
}

}  // namespace quorvel::cmd
