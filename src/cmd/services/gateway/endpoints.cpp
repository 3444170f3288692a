// The `gateway` group, `gateway publish` and the `gateway endpoint` commands:
// a project's resources put on the internet as named endpoints. Every request
// goes to the gateway service; the main service is asked only to turn a
// project name into its id.
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/columns.h"
#include "cmd/frame/root.h"
#include "cmd/frame/run.h"
#include "cmd/services/gateway/gateway.h"
#include "cmd/services/services.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

// These are the resource types the gateway accepts, in the order help and errors list them. A
// function-local static keeps one vector for every lookup and join.
const std::vector<std::string>& gatewayKinds() {
  static const std::vector<std::string> kinds = {"agent",    "function", "serverless", "container",
                                                 "vectordb", "pubsub",   "memorystore"};
  return kinds;
}

// This is a linear scan; the list has seven entries.
bool gatewayKnownKind(const std::string& kind) {
  for (const auto& k : gatewayKinds()) {
    if (k == kind) return true;
  }
  return false;
}

// The target comes in three forms. With a slash, the kind is before the first slash and the name
// after it, as in "agent/bot", and any --type must agree. A bare word that is itself a
// project-wide kind, with no --type, is that kind with no name. Anything else is a name whose kind
// comes from --type. The checks that follow then refuse empty or unknown kinds, and names given or
// missing in the wrong case.
GatewayTarget parseGatewayTarget(const std::string& text, const std::string& type) {
  std::string trimmed = trimSpace(text);
  const auto& wide = projectWideGatewayKinds();
  std::string kinds = joinStrings(gatewayKinds(), ", ");
  GatewayTarget t;
  size_t slash = trimmed.find('/');
  if (slash != std::string::npos) {
    t.kind = trimmed.substr(0, slash);
    // Only the first slash splits, so "agent/a/b" yields the name "a/b".
    t.name = trimmed.substr(slash + 1);
    if (!type.empty() && type != t.kind) {
      throw Error(goQuote(trimmed) + " says " + t.kind + " but --type says " + type +
                  ": pass one or the other");
    }
  } else if (type.empty() && wide.count(trimmed) != 0) {
    t.kind = trimmed;
  } else {
    t.kind = type;
    t.name = trimmed;
  }
  // The kind is empty for a bare name with no --type, or for text such as "/x". The hint shows a
  // dash when the text was empty.
  if (t.kind.empty()) {
    throw Error("name what you are publishing as <type>/<name>, for example agent/" +
                output::orDash(trimmed) + " - or pass --type. Types: " + kinds);
  }
  if (!gatewayKnownKind(t.kind)) {
    throw Error(goQuote(t.kind) + " is not a resource type: use one of " + kinds);
  }
  // Project-wide kinds must carry no name and every other kind must carry one. So a name after a
  // project-wide kind is refused, and so is "agent/" on its own.
  if (wide.count(t.kind) != 0 && !t.name.empty()) {
    throw Error("a " + t.kind + " endpoint covers this project's whole " + t.kind +
                ", so it takes no resource name - publish it as just " + goQuote(t.kind));
  }
  if (wide.count(t.kind) == 0 && t.name.empty()) {
    throw Error("name the " + t.kind + " to publish: " + t.kind + "/<name>");
  }
  return t;
}

// The pointer refers to the client owned by the Run, so it stays valid only while the Run does.
std::pair<api::Client*, std::string> gatewayScope(Run& r) { return {&r.client(), r.projectId()}; }

// Structured output is always the full reply. Text output prints the service's note, else the
// fallback.
void gatewayPrintNoteOr(Run& r, const json::Raw& reply, const std::string& fallback) {
  r.print(json::Value(reply), [&](std::ostream& w) {
    std::string note = gatewayNote(reply);
    w << (note.empty() ? fallback : note) << "\n";
  });
}

// The fixed "gateway" segment goes in front. For example, project "p" with segments {"domains"}
// becomes ProjectPath("p", {"gateway", "domains"}).
std::string gatewayPath(const std::string& project, const std::vector<std::string>& segments) {
  std::vector<std::string> all = {"gateway"};
  all.insert(all.end(), segments.begin(), segments.end());
  return api::ProjectPath(project, all);
}

namespace {

// publish and create accept at most one argument. A missing one becomes "", which
// parseGatewayTarget then refuses with its own hint.
std::string argOrEmpty(const Run& r) { return r.args().empty() ? "" : r.arg(0); }

// Steps shared by publish and endpoint create: the target, the create body
// (every refusal before any request) and the endpoint's name.
struct CreateRequest {
  std::string name;
  json::Value body;
};

// The name is taken from --name, else the resource's name, else the kind, which is the case for a
// project-wide target. The body carries name, target, the access-policy flags and an optional
// custom domain. Every refusal here happens before any request.
CreateRequest buildCreate(Run& r) {
  GatewayTarget target = parseGatewayTarget(argOrEmpty(r), r.str("type"));
  CreateRequest c;
  c.name = !r.str("name").empty() ? r.str("name")
           : !target.name.empty() ? target.name
                                  : target.kind;
  json::MapBuilder body;
  body.set("name", c.name);
  body.set("target", target.body());
  // The policy is read in its non-update form, matching the flags added with addPolicyFlags(f,
  // false).
  GatewayPolicy::read(r.invocation(), false).applyCreate(body);
  if (!r.str("domain").empty()) {
    json::MapBuilder domain;
    domain.set("kind", "custom");
    domain.set("hostname", r.str("domain"));
    body.set("domain", domain.build());
  }
  c.body = body.build();
  return c;
}

void printWrite(Run& r, const json::Raw& reply) {
  r.print(json::Value(reply), [&](std::ostream& w) { gatewayPrintWrite(w, reply); });
}

// runPublish creates the endpoint, issues its first API key if asked, then publishes it. A failure
// after the create leaves the endpoint in existence, and the error message says so.
void runPublish(Run& r) {
  CreateRequest create = buildCreate(r);
  auto [client, project] = gatewayScope(r);
  // Paths first: a name that cannot address an endpoint is refused before
  // anything is created.
  std::string keysPath = gatewayPath(project, {"endpoints", create.name, "keys"});
  std::string publishPath = gatewayPath(project, {"endpoints", create.name, "publish"});
  // The create reply is discarded; only the publish reply is reported.
  client->PostJSON(gatewayPath(project, {"endpoints"}), create.body);

  std::optional<json::Raw> keyReply;
  // A key is issued only when --auth was explicitly given as apikey.
  if (r.changed("auth") && r.str("auth") == "apikey") {
    json::MapBuilder keyBody;
    if (!r.str("key-name").empty()) keyBody.set("display_name", r.str("key-name"));
    try {
      // The key is issued before publishing. A failure here stops the command before the publish
      // request is sent.
      keyReply = client->PostJSON(keysPath, keyBody.build());
    } catch (const Error& e) {
      throw wrapError("created " + create.name +
                          " but could not issue its first API key, so it was not published (it "
                          "checks keys, and an endpoint with none cannot serve): ",
                      e);
    }
  }

  json::Raw published;
  try {
    published = client->PostJSON(publishPath);
  } catch (const Error& e) {
    // The key exists only in this answer: show it before failing, whatever the format.
    if (keyReply) {
      // The key goes straight to the raw output in every format, because the reply holding it is
      // the only time it is shown.
      gatewayPrintKey(r.out(), *keyReply);
      r.out() << "\n";
    }
    throw wrapError("created " + create.name +
                        " but could not publish it - it exists and is not on the internet; "
                        "retry with 'quorvel gateway endpoint publish " +
                        create.name + "': ",
                    e);
  }

  // Without a key, the output is the same as 'gateway endpoint publish'.
  if (!keyReply) {
    printWrite(r, published);
    return;
  }
  // With a key, structured output is one record holding both replies, and text output shows the
  // key, a blank line, then the endpoint.
  json::RecordBuilder result;
  result.always("key", *keyReply).always("publish", published);
  r.print(result.build(), [&](std::ostream& w) {
    gatewayPrintKey(w, *keyReply);
    w << "\n";
    gatewayPrintWrite(w, published);
  });
}

void runCreate(Run& r) {
  CreateRequest create = buildCreate(r);
  auto [client, project] = gatewayScope(r);
  auto reply = client->PostJSON(gatewayPath(project, {"endpoints"}), create.body);
  printWrite(r, reply);
}

void runList(Run& r) {
  auto [client, project] = gatewayScope(r);
  auto items = client->ListJSON(gatewayPath(project, {"endpoints"}), "endpoints");
  // --usage replaces each listed item with that endpoint's full detail, one GET each. Items
  // without a name are left as listed.
  if (r.boolean("usage")) {
    for (auto& item : items) {
      std::string name = LooseObject(item).str("name");
      if (name.empty()) continue;
      try {
        item = client->GetJSON(gatewayPath(project, {"endpoints", name}));
      } catch (const Error&) {
        // One unreadable endpoint keeps its listed row.
      }
    }
  }
  // The rows as they stand after the --usage pass are what both the structured and the table
  // output show.
  r.print(json::Value::rawArray(items),
          [&](std::ostream& w) { renderGatewayEndpointTable(w, items); });
}

// These are the columns for an endpoint's keys in 'gateway endpoint get'. Empty times read "-" for
// EXPIRES and "never" for LAST USED.
const Columns kKeyColumns = {
    col::text("KEY_ID", "key_id"),
    col::text("NAME", "display_name"),
    col::fn("EXPIRES", [](const LooseObject& k) { return keysTime(k.str("expires_at"), "-"); }),
    col::fn("LAST USED",
            [](const LooseObject& k) { return keysTime(k.str("last_used_at"), "never"); }),
    col::fn("STATE",
            [](const LooseObject& k) {
              std::string state = k.str("state");
              // A superseded key keeps its state with a suffix added. A superseded key with no
              // state shows as " (rotated out)", not as a dash.
              if (k.boolean("superseded")) state += " (rotated out)";
              return output::orDash(state);
            }),
};

// The text view prints the endpoint summary and its last-used time. A key table follows only when
// keys exist, and a domain block only when the domain is an object.
void printFullEndpoint(std::ostream& w, const json::Raw& reply) {
  gatewayPrintEndpoint(w, reply);
  LooseObject e(reply);
  w << "last used:   " << keysTime(e.str("last_used_at"), "never") << "\n";
  auto keys = e.array("keys");
  if (!keys.empty()) {
    w << "\n";
    renderColumns(w, keys, "", kKeyColumns);
  }
  const json::Raw* domain = e.find("domain");
  // The kind check skips a domain that is null or any other non-object value.
  if (domain != nullptr && api::decode::kindOf(*domain) == "object") {
    w << "\n";
    gatewayPrintDomain(w, *domain);
  }
}

void runGet(Run& r) {
  auto [client, project] = gatewayScope(r);
  auto reply = client->GetJSON(gatewayPath(project, {"endpoints", r.arg(0)}));
  r.print(json::Value(reply), [&](std::ostream& w) { printFullEndpoint(w, reply); });
}

// The patch body holds only the policy flags that were given. An empty body is refused before the
// client is even fetched.
void runUpdate(Run& r) {
  json::MapBuilder body;
  GatewayPolicy::read(r.invocation(), true).applyPatch(body);
  if (body.empty()) {
    throw Error(
        "nothing to change: pass --auth, --allow-cidr, --rate-limit, or one of "
        "--clear-allow-cidr / --clear-rate-limit (what an endpoint points at, and its address, "
        "cannot be edited - delete it and publish a new one)");
  }
  auto [client, project] = gatewayScope(r);
  auto reply = client->PatchJSON(gatewayPath(project, {"endpoints", r.arg(0)}), body.build());
  printWrite(r, reply);
}

// publish and unpublish: an action on the endpoint, sent without a body.
RunFn runAction(std::string action) {
  return [action](Run& r) {
    auto [client, project] = gatewayScope(r);
    auto reply = client->PostJSON(gatewayPath(project, {"endpoints", r.arg(0), action}));
    printWrite(r, reply);
  };
}

void runDelete(Run& r) {
  auto [client, project] = gatewayScope(r);
  // A note from the service wins over this fallback.
  auto reply = client->DeleteJSON(gatewayPath(project, {"endpoints", r.arg(0)}));
  gatewayPrintNoteOr(r, reply, "deleted endpoint " + r.arg(0));
}

std::string typeUsage() {
  return "resource type, when the argument is a bare name: " + joinStrings(gatewayKinds(), " | ");
}

// This text is shared by the long help of 'gateway publish' and 'gateway endpoint create'.
const char* const kAccessHelp =
    "Access: --auth is required on a request-level endpoint (agent, function, serverless,\n"
    "container, vectordb) - there is no default, and the service refuses to publish one\n"
    "without a choice (status 400 naming auth.mode). On a raw-connection endpoint\n"
    "(memorystore, pubsub) the only legal value is none: its connections carry no\n"
    "authentication or rate limit, so the resource's own credential and an address\n"
    "restriction are the ways to limit it. --auth jwt takes the issuer, the address of its\n"
    "signing keys and at least one audience. An address restriction and a rate limit work\n"
    "with any access mode.\n";

}  // namespace

// Builds the gateway group, scoped to the gateway service, with publish directly under it and the
// endpoint subgroup. The keys and domain subgroups are then attached as well.
void registerGateway(cli::Command& root) {
  auto& gateway = group(
      root, "gateway", "Put your resources on the internet, and control who can call them",
      "Put your project's resources on the internet as endpoints: named public addresses\n"
      "that point at one agent, function, serverless or container service or memory store,\n"
      "or at the project's vector indexes or pub/sub as a whole.\n"
      "\n"
      "Nothing in a project is reachable from outside until it is published. Unpublishing\n"
      "takes the address off the internet without deleting anything, and the resource\n"
      "behind an endpoint keeps running either way.\n"
      "\n"
      "'gateway publish' is the one-line common case; the rest of the group is for editing\n"
      "and cleaning up.\n"
      "\n"
      "The address is $VYR_GATEWAY_API, then $VYR_API, else the address saved with\n"
      "'quorvel config set-api' or the built-in one (the public API serves these paths too).",
      scope::service(api::GatewayAPI));

  declare(gateway,
          {.use = "publish <type>/<resource>",
           .shortHelp = "Put one of your resources on the internet and print its address",
           .args = cli::ArgRule::atMost(1),
           .run = runPublish,
           .longHelp = std::string("Create an endpoint for one of your resources and publish it "
                                   "in one step, printing its\naddress. With --auth apikey its "
                                   "first API key is issued too and printed once.\n\n") +
                       kAccessHelp +
                       "\n--domain names an address already registered with 'gateway domain "
                       "claim'; until its DNS\nrecord is visible the endpoint exists and serves "
                       "nothing, and it starts answering by\nitself once the record is visible.",
           .flags = [](cli::FlagSet& f) {
             f.addString("type", 0, "", typeUsage());
             f.addString("name", 0, "",
                         "name for the endpoint (default: the resource's own name) - it also "
                         "becomes the first label of the address");
             f.addString("domain", 0, "",
                         "publish on one of your own addresses instead of the platform's "
                         "(register it first with 'gateway domain claim')");
             f.addString("key-name", 0, "",
                         "label for the API key --auth apikey issues, so you can tell it apart "
                         "later");
             // These are the same non-update policy flags that buildCreate reads back.
             GatewayPolicy::addPolicyFlags(f, false);
           }});

  auto& endpoint = group(gateway, "endpoint", "Inspect and manage published endpoints");

  declare(endpoint,
          {.use = "create <type>/<resource>",
           .shortHelp = "Reserve an endpoint and its address without putting it on the internet",
           .args = cli::ArgRule::atMost(1),
           .run = runCreate,
           .longHelp = std::string("Reserve an endpoint: its address is taken at once (the reply "
                                   "shows the hostname), but\nnothing answers there until it is "
                                   "published with 'gateway endpoint publish'.\n\n") +
                       kAccessHelp +
                       "\n--domain names an address already registered with 'gateway domain "
                       "claim'; until its DNS\nrecord is visible the endpoint serves nothing.",
           .flags = [](cli::FlagSet& f) {
             f.addString("type", 0, "", typeUsage());
             f.addString("name", 0, "", "name for the endpoint (default: the resource's own name)");
             f.addString("domain", 0, "",
                         "reserve one of your own addresses instead of the platform's");
             GatewayPolicy::addPolicyFlags(f, false);
           }});

  declare(endpoint,
          {.use = "list",
           .shortHelp = "List this project's endpoints - what of yours is on the internet",
           .args = cli::ArgRule::none(),
           .run = runList,
           .longHelp = "List this project's endpoints.\n"
                       "\n"
                       "LAST USED reads \"unknown\" unless --usage is given, which costs one "
                       "request per\nendpoint and makes -o json and -o yaml carry each "
                       "endpoint's full detail.",
           .flags = [](cli::FlagSet& f) {
             f.addBool("usage", 0, false,
                       "fill in the LAST USED column (one extra request per endpoint)");
           }});

  declare(endpoint, {.use = "get <name>",
                     .shortHelp = "Show one endpoint, its keys and its address state",
                     .args = cli::ArgRule::exactly(1),
                     .run = runGet,
                     .longHelp = "Show one endpoint, its keys and its address state. The state "
                                 "is read from the live\nsystem every time."});

  declare(endpoint,
          {.use = "update <name>",
           .shortHelp = "Change who may call an endpoint",
           .args = cli::ArgRule::exactly(1),
           .run = runUpdate,
           .longHelp =
               "Change an endpoint's access rules: authentication, address restriction and rate\n"
               "limit. What an endpoint points at and its address are fixed for its lifetime.\n"
               "Only the flags given are sent; removing a rule is its own flag. A change lands\n"
               "on the live address within seconds.",
           .flags = [](cli::FlagSet& f) { GatewayPolicy::addPolicyFlags(f, true); }});

  declare(endpoint, {.use = "publish <name>",
                     .shortHelp = "Put an existing endpoint back on the internet",
                     .args = cli::ArgRule::exactly(1),
                     .run = runAction("publish"),
                     .longHelp = "Put an existing endpoint back on the internet, at the address "
                                 "it already had and with\nthe keys it already held."});

  declare(endpoint,
          {.use = "unpublish <name>",
           .shortHelp = "Take an endpoint off the internet, keeping its address",
           .args = cli::ArgRule::exactly(1),
           .run = runAction("unpublish"),
           .longHelp = "Stop an endpoint answering at once. Its address stays reserved and its "
                       "keys keep\nworking for a later 'gateway endpoint publish'."});

  declare(endpoint,
          {.use = "delete <name>",
           .shortHelp = "Delete an endpoint, releasing its address and its keys",
           .args = cli::ArgRule::exactly(1),
           .run = runDelete,
           .longHelp = "Delete an endpoint: its address is released, so anyone may claim it, "
                       "and its keys are\ndestroyed. The resource behind it keeps running."});

  // Keys and domains hang off the gateway group itself, beside endpoint, not beneath it.
  registerGatewayKeys(gateway);
  registerGatewayDomains(gateway);
}

}  // namespace quorvel::cmd
