// `gateway key`: the API keys that callers present to an endpoint that checks
// keys. A key's value is printed once, in the key block, or left in the
// answer in the machine formats.
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "cmd/services/gateway/gateway.h"
#include "json/value.h"

namespace quorvel::cmd {

// Returns a key argument that looks like a UUID unchanged, without a request. Any other argument
// costs one GET of the endpoint, and the argument is matched against each key's short key_id. So
// "rotate api k1" becomes one lookup plus the rotate call, while a full id goes straight to the
// second call.
std::string gatewayResolveKeyID(api::Client& client, const std::string& project,
                                const std::string& endpoint, const std::string& key) {
  // Refused before the lookup: an empty key would match a key that has no short id.
  api::refuseEmptyName(endpoint);
  api::refuseEmptyName(key);
  // A full id is not checked against the endpoint here; whether it belongs to this endpoint is
  // left to the request that uses it.
  if (looksLikeUUID(key)) return key;
  json::Raw reply;
  try {
    reply = client.GetJSON(gatewayPath(project, {"endpoints", endpoint}));
  } catch (const Error& e) {
    // The wrapped error names both the key as typed and the endpoint, so a failed lookup reads
    // differently from a failure of the later rotate or revoke.
    throw wrapError("looking up key " + goQuote(key) + " on " + endpoint + ": ", e);
  }
  // Keys are scanned in reply order and the first match wins. A reply with no `keys` array gives
  // an empty loop and falls through to the refusal below.
  for (const auto& raw : LooseObject(reply).array("keys")) {
    LooseObject k(raw);
    // An entry whose short id matches but whose full id is empty is skipped, because there would
    // be no id to put in the path.
    if (k.str("key_id") == key && !k.str("id").empty()) return k.str("id");
  }
  // Reached when no entry matched. The message sends the user to the KEY_ID column, where the
  // short ids this loop compares against are shown.
  throw Error(endpoint + " has no key " + goQuote(key) +
              " (see the KEY_ID column of 'quorvel gateway endpoint get " + endpoint + "')");
}

namespace {

// The machine formats receive the whole reply, secret included. Only the text form goes through
// the key block.
void printKey(Run& r, const json::Raw& reply) {
  r.print(json::Value(reply), [&](std::ostream& w) { gatewayPrintKey(w, reply); });
}

void runIssue(Run& r) {
  json::MapBuilder body;
  // An empty --name is treated as no name: display_name is left out, and the body sent is an empty
  // object.
  if (!r.str("name").empty()) body.set("display_name", r.str("name"));
  auto [client, project] = gatewayScope(r);
  auto reply =
      client->PostJSON(gatewayPath(project, {"endpoints", r.arg(0), "keys"}), body.build());
  printKey(r, reply);
}

void runRotate(Run& r) {
  auto [client, project] = gatewayScope(r);
  // The key is resolved before the rotate request, so an unknown short id is refused without
  // posting anything.
  std::string id = gatewayResolveKeyID(*client, project, r.arg(0), r.arg(1));
  auto reply = client->PostJSON(
      gatewayPath(project, {"endpoints", r.arg(0), "keys", id, "rotate-credential"}));
  printKey(r, reply);
}

void runRevoke(Run& r) {
  auto [client, project] = gatewayScope(r);
  std::string id = gatewayResolveKeyID(*client, project, r.arg(0), r.arg(1));
  auto reply = client->DeleteJSON(gatewayPath(project, {"endpoints", r.arg(0), "keys", id}));
  // The fallback line echoes the arguments as typed, the short id rather than the resolved full
  // id. It is shown only when the reply has no note.
  gatewayPrintNoteOr(r, reply, "revoked key " + r.arg(1) + " on " + r.arg(0));
}

}  // namespace

void registerGatewayKeys(cli::Command& gateway) {
  auto& key =
      group(gateway, "key", "Issue, rotate and revoke an endpoint's API keys",
            "Issue, rotate and revoke the API keys that callers present to an endpoint set to\n"
            "check keys (--auth apikey). Callers send the key in the X-API-Key header.\n"
            "\n"
            "These are not platform credentials: each authorises one endpoint, is enforced at\n"
            "the network edge rather than by the platform, and carries no access to your\n"
            "account. Issuing one on an endpoint that does not check keys is allowed and does\n"
            "nothing until the endpoint is switched to key authentication - the natural order,\n"
            "since an endpoint that checks keys cannot be published without one.\n"
            "\n"
            "Every key expires; you do not choose when. Its value is also kept in the project's\n"
            "own credential store, so it can be read back there - rotating it is what\n"
            "invalidates it.");
  declare(key, {.use = "issue <endpoint>",
                .shortHelp = "Issue an API key for an endpoint and print it once",
                .args = cli::ArgRule::exactly(1),
                .run = runIssue,
                .flags = [](cli::FlagSet& f) {
                  // The shorthand is 0, so the flag has no one-letter form. The empty default is
                  // what runIssue reads as "no label".
                  f.addString("name", 0, "",
                              "label for this key, so you can tell it apart later (e.g. "
                              "\"partner-api\", \"ci\")");
                }});
  declare(key,
          {.use = "rotate <endpoint> <key-id>",
           .shortHelp = "Replace a key with a new one, with an overlap so nothing goes down",
           .args = cli::ArgRule::exactly(2),
           .run = runRotate,
           .longHelp =
               "Replace a key with a newly minted one. The old key keeps working for a short\n"
               "overlap window, printed with the new key; a rotated key id never comes back.\n"
               "\n"
               "The key argument is the KEY_ID column of 'gateway endpoint get'; the key's full\n"
               "id works too."});
  declare(key,
          {.use = "revoke <endpoint> <key-id>",
           .shortHelp = "Stop an endpoint accepting one of its keys",
           .args = cli::ArgRule::exactly(2),
           .run = runRevoke,
           .longHelp =
               "Stop an endpoint accepting one of its keys. The key is refused within about a\n"
               "minute, while the edge is reconfigured. Revoking the last usable key of an\n"
               "endpoint that checks keys takes that endpoint off the internet. A revocation\n"
               "cannot be undone, and a revoked key id is never reused.\n"
               "\n"
               "The key argument is the KEY_ID column of 'gateway endpoint get'; the key's full\n"
               "id works too."});
}

}  // namespace quorvel::cmd
