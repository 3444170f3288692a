// `service-accounts` (alias `sa`): a project's machine principals and their
// API keys.
#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/admin/shared.h"
#include "cmd/admin/unwrap.h"
#include "cmd/frame/args.h"
#include "cmd/frame/families.h"
#include "cmd/frame/run.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// "service-accounts" is put in front of the given segments. For example, {"bot", "keys"} becomes
// the project path with service-accounts/bot/keys, under the project from r.projectId().
std::string saPath(Run& r, std::vector<std::string> segments = {}) {
  segments.insert(segments.begin(), "service-accounts");
  return api::ProjectPath(r.projectId(), segments);
}

const Columns kSAColumns = {
    col::text("NAME", "name"),          col::text("EMAIL", "email"), col::text("ROLE", "role"),
    col::yesNo("DISABLED", "disabled"), col::text("ID", "id"),
};

// Each time column passes keysTime the text to show for its own case: "never" for EXPIRES, "never
// used" for LAST_USED.
const Columns kSAKeyColumns = {
    col::text("ID", "id"),
    col::text("KEY_ID", "key_id"),
    col::text("NAME", "display_name"),
    col::fn("STATUS", keysStatus),
    col::fn("EXPIRES", [](const LooseObject& o) { return keysTime(o.str("expires_at"), "never"); }),
    col::fn("LAST_USED",
            [](const LooseObject& o) { return keysTime(o.str("last_used_at"), "never used"); }),
};

// Members of a "service_account" wrapper are lifted to the top so the account reads as one table.
// An answer that is not an object goes to the raw table instead.
void saObject(std::ostream& w, const json::Raw& raw) {
  auto members = adminUnwrap(raw, "service_account");
  if (!members) {
    output::printRawTable(w, raw);
    return;
  }
  output::printResult(w, json::Value(adminObject(*members)), "table");
}

// With no "secret" member, the answer is printed as a raw table. Otherwise the key's ids and
// expiry come from the nested "key" object, followed by the secret and the service's note.
void saRenderCreatedKey(std::ostream& w, const json::Raw& raw) {
  LooseObject created = decodeSummary(raw);
  std::string secret = created.str("secret");
  if (secret.empty()) {
    output::printRawTable(w, raw);
    return;
  }
  LooseObject key = created.object("key");
  w << "key id:  " << output::orDash(key.str("key_id")) << "\n";
  // The id, not the key_id, is what the printed hint points revoke at, though saResolveKeyID
  // accepts either.
  w << "id:      " << output::orDash(key.str("id"))
    << "  (pass this to 'service-accounts keys revoke')\n";
  w << "expires: " << keysTime(key.str("expires_at"), "never") << "\n";
  // The secret stands alone between blank lines, so it can be copied without any label.
  w << "\n" << secret << "\n\n";
  std::string note = created.str("note");
  if (!note.empty()) w << note << "\n";
}

// A key argument in UUID form is the id; else the first listed key whose id
// or key_id is the argument.
std::string saResolveKeyID(Run& r, const std::string& account, const std::string& keyArg) {
  // Refused before the lookup: an empty key would match a key that has no short id.
  api::refuseEmptyName(account);
  api::refuseEmptyName(keyArg);
  // An argument in UUID form is returned without a list request, so it is never checked against
  // this account's keys.
  if (looksLikeUUID(keyArg)) return keyArg;
  std::vector<json::Raw> keys;
  try {
    // List failures are rewrapped with the key and account quoted, so the error says which lookup
    // failed.
    keys = r.client().ListJSON(saPath(r, {account, "keys"}), "keys");
  } catch (const Error& e) {
    throw wrapError(
        "looking up key " + goQuote(keyArg) + " of service account " + goQuote(account) + ": ", e);
  }
  for (const auto& raw : keys) {
    LooseObject k = decodeSummary(raw);
    std::string id = k.str("id");
    // The first match in list order wins. An entry with an empty id is skipped even when its
    // key_id matches, since the id is what the delete route takes.
    if (!id.empty() && (id == keyArg || k.str("key_id") == keyArg)) return id;
  }
  // The refusal points at the keys list command for this account, where both ID and KEY_ID are
  // shown.
  throw Error("no key of service account " + goQuote(account) + " has id " + goQuote(keyArg) +
              " (see 'quorvel service-accounts keys list " + account + "')");
}

// The "service_accounts" member names where ListJSON finds the items in each answer.
void runSAList(Run& r) {
  std::string path = saPath(r);
  auto items = r.client().ListJSON(path, "service_accounts");
  r.printRows(items, "no service accounts", kSAColumns);
}

// The name is always sent. The other members are sent only when their flag was given, so an unset
// flag leaves the value to the server.
void runSACreate(Run& r) {
  std::string path = saPath(r);
  json::RecordBuilder body;
  body.always("name", r.arg(0));
  if (r.changed("display-name")) body.always("display_name", r.str("display-name"));
  if (r.changed("description")) body.always("description", r.str("description"));
  if (r.changed("role")) body.always("role", r.str("role"));
  auto raw = r.client().PostJSON(path, body.build());
  r.print(json::Value(raw), [&](std::ostream& w) { saObject(w, raw); });
}

// The account name is sent as one path segment and echoed as typed in the confirmation.
void runSADelete(Run& r) {
  std::string path = saPath(r, {r.arg(0)});
  r.client().Delete(path);
  r.line("deleted service account " + r.arg(0) +
         " (its keys were revoked; the name stays reserved)");
}

void runSAKeysList(Run& r) {
  std::string path = saPath(r, {r.arg(0), "keys"});
  auto items = r.client().ListJSON(path, "keys");
  r.printRows(items, "no keys", kSAKeyColumns);
}

// Only the flags actually given are sent, so an unset --expires-in-days sends no expiry at all
// rather than 0.
void runSAKeysCreate(Run& r) {
  std::string path = saPath(r, {r.arg(0), "keys"});
  json::RecordBuilder body;
  if (r.changed("display-name")) body.always("display_name", r.str("display-name"));
  if (r.changed("expires-in-days")) body.always("expires_in_days", r.integer("expires-in-days"));
  auto raw = r.client().PostJSON(path, body.build());
  r.print(json::Value(raw), [&](std::ostream& w) { saRenderCreatedKey(w, raw); });
}

// The project is resolved up front, before the key lookup and the delete.
void runSAKeysRevoke(Run& r) {
  r.projectId();
  const std::string& account = r.arg(0);
  // Either form of the key argument is resolved to the id, and the delete goes to that id. The
  // message echoes the argument as typed.
  std::string id = saResolveKeyID(r, account, r.arg(1));
  r.client().Delete(saPath(r, {account, "keys", id}));
  r.line("revoked key " + r.arg(1) + " on " + account +
         " - the next request presenting it is refused");
}

}  // namespace

// The group carries the project-path scope, and none of the subcommands declared under it set a
// scope of their own.
void registerServiceAccounts(cli::Command& root) {
  auto& sa =
      group(root, "service-accounts", "Manage project service accounts and their API keys",
            "Manage the selected project's service accounts (machine principals) and their\n"
            "API keys.\n"
            "\n"
            "A service account belongs to one project and holds its project role through the\n"
            "same grants as people ('quorvel iam service-accounts'). Creating, deleting and\n"
            "keying one needs the project admin role and cannot be done with a service\n"
            "account's own credential. Its name is the local part of its identity at a\n"
            "platform-local domain, follows the naming rule of projects and agents (a DNS-1035\n"
            "label) and stays reserved for ever, also after a delete.\n"
            "\n"
            "The service is reached at --api, else $VYR_API, else the saved address, else the\n"
            "built-in one.",
            scope::projectPath());
  sa.aliases = {"sa"};
  declare(sa, {.use = "list",
               .shortHelp = "List the project's service accounts",
               .args = cli::ArgRule::none(),
               .run = runSAList});
  declare(sa, {.use = "create <name>",
               .shortHelp = "Create a service account in the project",
               .args = cli::ArgRule::exactly(1),
               .run = runSACreate,
               .longHelp = "Create a service account in the project. It holds no key until "
                           "'quorvel\nservice-accounts keys create' makes one.",
               .flags = [](cli::FlagSet& f) {
                 f.addString("display-name", 0, "", "human-readable label for the account");
                 // This flag's value goes out as a separate "description" member, independent of
                 // --display-name.
                 f.addString("description", 0, "",
                             "alias for --display-name, accepted by the server");
                 f.addString("role", 0, "",
                             "role to grant on this project: admin | member (default member)");
               }});
  declare(sa, {.use = "delete <name>",
               .shortHelp = "Delete a service account and revoke every key it holds",
               .args = cli::ArgRule::exactly(1),
               .run = runSADelete,
               .longHelp = "Delete a service account. Every key it holds is revoked at once; the "
                           "delete is\nsoft and the name stays reserved."});
  // A nested group, so its commands run as `service-accounts keys <command>`, and also as `sa keys
  // <command>` through the alias.
  auto& keys = group(sa, "keys", "Manage a service account's API keys",
                     "Manage a service account's API keys. Only a hash of a key is stored: a lost\n"
                     "key cannot be retrieved, only replaced.");
  declare(keys, {.use = "list <name>",
                 .shortHelp = "List a service account's API keys",
                 .args = cli::ArgRule::exactly(1),
                 .run = runSAKeysList});
  declare(keys, {.use = "create <name>",
                 .shortHelp = "Create an API key for a service account",
                 .args = cli::ArgRule::exactly(1),
                 .run = runSAKeysCreate,
                 .longHelp = "Create an API key for a service account and print its secret once.\n"
                             "\n"
                             "Creating an account makes no credential; this does.",
                 .flags = [](cli::FlagSet& f) {
                   f.addString("display-name", 0, "",
                               "human-readable label, e.g. where the key is deployed");
                   // The 0 default is never sent, because runSAKeysCreate sends the lifetime only
                   // when the flag was given.
                   f.addInt("expires-in-days", 0, 0,
                            "lifetime in days, 1-3650 (default: the key does not expire)");
                 }});
  // Exactly two arguments: the account, then a key given by either ID or KEY_ID.
  declare(keys, {.use = "revoke <name> <keyID>",
                 .shortHelp = "Revoke one of a service account's API keys",
                 .args = cli::ArgRule::exactly(2),
                 .run = runSAKeysRevoke,
                 .longHelp = "Revoke one of a service account's API keys, by the ID or the KEY_ID "
                             "of\n'quorvel service-accounts keys list'. Revocation takes effect "
                             "at once."});
}

}  // namespace quorvel::cmd
