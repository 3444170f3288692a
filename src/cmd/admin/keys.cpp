// `keys`: the signed-in user's own API keys (list, create, revoke).
#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/admin/shared.h"
#include "cmd/frame/args.h"
#include "cmd/frame/families.h"
#include "cmd/frame/run.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// The collection route for the caller's own keys. List and create use it as is, and revoke appends
// one escaped id segment to it.
const std::string kKeysPath = "/v1/users/me/keys";

// Each time column goes through keysTime with its own fallback text, so an empty expires_at reads
// "never" and an empty last_used_at reads "never used" rather than a dash. STATUS is derived by
// keysStatus from the whole row.
const Columns kKeysColumns = {
    col::text("KEY_ID", "key_id"),
    col::text("DISPLAY_NAME", "display_name"),
    col::fn("CREATED", [](const LooseObject& o) { return keysTime(o.str("created_at"), "-"); }),
    col::fn("EXPIRES", [](const LooseObject& o) { return keysTime(o.str("expires_at"), "never"); }),
    col::fn("LAST_USED",
            [](const LooseObject& o) { return keysTime(o.str("last_used_at"), "never used"); }),
    col::fn("STATUS", keysStatus),
};

// Human form of create's answer. The secret and the optional note sit at the top level of the
// answer, beside the nested "key" object, so they are read from `created` and not from `key`.
void keysRenderCreated(std::ostream& w, const json::Raw& raw) {
  LooseObject created = decodeSummary(raw);
  LooseObject key = created.object("key");
  w << "key id:  " << output::orDash(key.str("key_id")) << "\n";
  w << "name:    " << output::orDash(key.str("display_name")) << "\n";
  w << "expires: " << keysTime(key.str("expires_at"), "never") << "\n";
  // The secret is printed as it came, without the dash fill used for the other fields.
  w << "\nsecret (shown once):\n" << created.str("secret") << "\n";
  std::string note = created.str("note");
  // The note block, with its blank separator line, appears only when the answer carries a
  // non-empty note.
  if (!note.empty()) w << "\n" << note << "\n";
}

// The full id of one of the caller's keys: a UUID as typed, else the id of the
// first listed key whose short id is the typed text.
std::string keysResolveID(api::Client& client, const std::string& typed) {
  api::refuseEmptyName(typed);  // it would match a listed key that has no short id
  // A UUID is passed through with no list call. Whether it names one of the caller's keys is left
  // to the DELETE that follows.
  if (looksLikeUUID(typed)) return typed;
  std::vector<json::Raw> keys;
  try {
    // One list request. A failure is rethrown with the typed text quoted, so the user sees which
    // lookup failed.
    keys = client.ListJSON(kKeysPath, "keys");
  } catch (const Error& e) {
    throw wrapError("looking up API key " + goQuote(typed) + ": ", e);
  }
  for (const auto& raw : keys) {
    LooseObject k = decodeSummary(raw);
    // A row whose full id is empty is skipped even when its key_id matches, and the loop goes on
    // to later rows with the same short id.
    if (k.str("key_id") == typed && !k.str("id").empty()) return k.str("id");
  }
  // Reached when the list is empty or no row matched.
  throw Error("no API key of yours has id " + goQuote(typed) + " (see 'quorvel keys list')");
}

void runKeysList(Run& r) {
  auto items = r.client().ListJSON(kKeysPath, "keys");
  r.printRows(items, "no API keys", kKeysColumns);
}

void runKeysCreate(Run& r) {
  api::Client& client = r.client();
  json::RecordBuilder body;
  // An empty --name sends no display_name at all, leaving the label to the service.
  if (!r.str("name").empty()) body.always("display_name", r.str("name"));
  // This tests changed(), not the value, so an explicit --expires-in-days 0 is still sent and
  // judged by the service. Without the flag the field is left out.
  if (r.changed("expires-in-days")) body.always("expires_in_days", r.integer("expires-in-days"));
  auto raw = client.PostJSON(kKeysPath, body.build());
  // JSON output gets the raw answer untouched. Table output goes through keysRenderCreated.
  r.print(json::Value(raw), [&](std::ostream& w) { keysRenderCreated(w, raw); });
}

void runKeysRevoke(Run& r) {
  api::Client& client = r.client();
  std::string id = keysResolveID(client, r.arg(0));
  // Escaped as one segment like every other id: a listed id holding "/" or
  // ".." must not send the DELETE to another resource.
  client.Delete(kKeysPath + "/" + api::pathEscape(id));
  // Echoes the argument as typed (short or full), not the resolved full id.
  r.line("revoked " + r.arg(0));
}

}  // namespace

// Registered with global scope, so none of these commands needs or sends a project.
void registerKeys(cli::Command& root) {
  auto& keys = group(root, "keys", "Manage your own API keys",
                     "Create, list and revoke the API keys that sign you in to the platform.\n"
                     "\n"
                     "A key acts as you: it carries whatever access you hold at the moment it is\n"
                     "used, so revoking one of your memberships narrows every key at once. Only a\n"
                     "hash of the secret is stored; a lost secret cannot be shown again - revoke\n"
                     "the key and create another. No project is needed or sent.",
                     scope::global());
  declare(keys,
          {.use = "list",
           .shortHelp = "List your API keys",
           .args = cli::ArgRule::none(),
           .run = runKeysList,
           .longHelp = "List your API keys, newest first, revoked and expired ones included."});
  declare(keys,
          {.use = "create",
           .shortHelp = "Create an API key and print its secret once",
           .args = cli::ArgRule::none(),
           .run = runKeysCreate,
           .longHelp =
               "Create an API key and print its secret once.\n"
               "\n"
               "Put the secret straight into the tool that needs it (for example $VYR_TOKEN or\n"
               "a CI secret): it is never shown again. Without --expires-in-days the key does\n"
               "not expire.",
           .flags = [](cli::FlagSet& f) {
             f.addString("name", 0, "",
                         "label for this key, so you can tell it apart later (e.g. \"ci\", "
                         "\"laptop\")");
             // The default of 0 is never sent unless the flag is given (see runKeysCreate). The
             // 1-3650 range is stated here but checked only by the service.
             f.addInt("expires-in-days", 0, 0,
                      "days until the key expires, 1-3650 (default: it does not expire)");
           }});
  declare(keys, {.use = "revoke <key>",
                 .shortHelp = "Revoke one of your API keys",
                 .args = cli::ArgRule::exactly(1),
                 .run = runKeysRevoke,
                 .longHelp = "Revoke one of your API keys, by its KEY_ID from 'quorvel keys list' "
                             "or its full id.\n"
                             "\n"
                             "Revocation takes effect at once (the next request presenting the "
                             "key is\nrefused) and cannot be undone."});
}

}  // namespace quorvel::cmd
