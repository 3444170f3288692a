// `memorystore`: a project's managed in-memory key-value stores, their live
// statistics and the passwords the service issues (shown once).
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/strings.h"
#include "cmd/frame/run.h"
#include "cmd/services/services.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

const Columns kMemorystoreColumns = {
    col::plain("NAME", "name"),
    col::text("SIZE_CLASS", "size_class"),
    col::text("STATE", "state"),
    col::yesNo("READY", "ready"),
};

void renderMemorystoreTable(std::ostream& w, const std::vector<json::Raw>& items) {
  renderColumns(w, items, "no memorystores", kMemorystoreColumns);
}

std::string memorystorePath(Run& r, const std::vector<std::string>& segments) {
  std::vector<std::string> all{"memorystores"};
  all.insert(all.end(), segments.begin(), segments.end());
  return api::ProjectPath(r.projectId(), all);
}

// The only printout that holds a password: it goes to standard output once,
// under its label, and nowhere else.
void memorystoreRenderCredential(std::ostream& w, const json::Raw& raw) {
  LooseObject answer = decodeSummary(raw);
  LooseObject store = answer.object("memorystore");
  LooseObject conn = store.object("connection");
  LooseObject cred = answer.object("credential");
  std::string out;
  out += "name:              " + output::orDash(store.str("name")) + "\n";
  out += "state:             " + output::orDash(store.str("state")) + "\n";
  out += "host:              " + output::orDash(conn.str("host")) + "\n";
  out += "port:              " + std::to_string(conn.integer("port")) + "\n";
  out += "username:          " + output::orDash(conn.str("username")) + "\n";
  out += "credential secret: " + output::orDash(conn.str("credential_secret")) + "\n";
  out += "\n";
  out += "password (shown once):\n";
  out += cred.str("password") + "\n";
  out += "\n";
  out += "uri:               " + output::orDash(cred.str("uri")) + "\n";
  std::string external = cred.str("external_uri");
  if (!external.empty()) out += "external uri:      " + external + "\n";
  std::string note = answer.str("note");
  if (!note.empty()) out += "\n" + note + "\n";
  w << out;
}

void printCredential(Run& r, const json::Raw& raw) {
  r.print(json::Value(raw), [&](std::ostream& w) { memorystoreRenderCredential(w, raw); });
}

void runList(Run& r) {
  auto items = r.client().MemorystoreList(r.projectId());
  r.printRows(items, "no memorystores", kMemorystoreColumns);
}

void runGet(Run& r) {
  auto raw = r.client().MemorystoreGet(r.projectId(), r.arg(0));
  r.print(json::Value(raw), [&](std::ostream& w) { renderMemorystoreTable(w, {raw}); });
}

void runStats(Run& r) {
  auto raw = r.client().MemorystoreStats(r.projectId(), r.arg(0));
  r.print(json::Value(raw), [&](std::ostream& w) {
    // Anything but an object shows as an object without members: nothing.
    if (api::decode::kindOf(raw) == "object") output::printRawTable(w, raw);
  });
}

void runCreate(Run& r) {
  json::MapBuilder body;
  body.set("name", trimSpace(r.arg(0)));
  if (r.changed("size-class")) body.set("size_class", r.str("size-class"));
  if (r.changed("version")) body.set("version", r.str("version"));
  if (r.changed("maxmemory-policy")) body.set("maxmemory_policy", r.str("maxmemory-policy"));
  if (r.changed("external")) body.set("external_exposure", r.boolean("external"));
  if (r.changed("persistence") || r.changed("persistence-size")) {
    json::MapBuilder persistence;
    if (r.changed("persistence")) persistence.set("enabled", r.boolean("persistence"));
    if (r.changed("persistence-size")) persistence.set("size", r.str("persistence-size"));
    body.set("persistence", persistence.build());
  }
  json::Value v = body.build();
  auto raw = r.client().PostJSON(memorystorePath(r, {}), v);
  printCredential(r, raw);
}

void runDelete(Run& r) {
  r.client().Delete(memorystorePath(r, {r.arg(0)}));
  r.line("deleting memorystore " + r.arg(0));
}

void runRotate(Run& r) {
  auto raw = r.client().PostJSON(memorystorePath(r, {r.arg(0), "rotate-credential"}));
  printCredential(r, raw);
}

void runRenew(Run& r) {
  auto raw = r.client().PostJSON(memorystorePath(r, {r.arg(0), "renew-credential"}));
  printCredential(r, raw);
}

const char* const kGroupHelp =
    "Manage a project's memory store instances: managed in-memory key-value stores\n"
    "that back agent sessions as often as caches.\n"
    "\n"
    "These commands are served by memorystore-api. Its address is $VYR_MEMORYSTORE_API,\n"
    "else $VYR_API, else the saved or built-in address (the public API serves this\n"
    "service too); --api only changes where the project is looked up.";

const char* const kCreateHelp =
    "Create a memory store instance. Only the name is required: the service's\n"
    "defaults are a small instance, persistence on with a 2Gi disk, and the\n"
    "noeviction policy rather than a cache-shaped one, because an evicted session\n"
    "is a conversation that silently forgets its first turn.\n"
    "\n"
    "The answer is one of the only three that contain a password, printed once;\n"
    "every read names the cluster secret that holds it instead, which a workload in\n"
    "the same project mounts by reference. The instance is still provisioning when\n"
    "create returns: poll 'quorvel memorystore get' until it is ready. Returning a\n"
    "credential needs the project admin role.";

}  // namespace

void registerMemorystore(cli::Command& root) {
  auto& g = group(root, "memorystore", "Manage memory store instances (in-memory key-value stores)",
                  kGroupHelp,
                  scope::service(api::MemorystoreAPI));
  declare(g, {.use = "list",
              .shortHelp = "List memory store instances in the project",
              .args = cli::ArgRule::none(),
              .run = runList});
  declare(g, {.use = "get <name>",
              .shortHelp = "Show one memory store instance",
              .args = cli::ArgRule::exactly(1),
              .run = runGet,
              .longHelp = "Show one memory store instance. The password is never part of this\n"
                          "answer: it names the cluster secret that holds it, and the expiry of\n"
                          "the current credential."});
  declare(g, {.use = "stats <name>",
              .shortHelp = "Show a live INFO snapshot from a memory store instance",
              .args = cli::ArgRule::exactly(1),
              .run = runStats});
  declare(g, {.use = "create <name>",
              .shortHelp = "Create a memory store instance",
              .args = cli::ArgRule::exactly(1),
              .run = runCreate,
              .longHelp = kCreateHelp,
              .flags = [](cli::FlagSet& f) {
                f.addString("size-class", 0, "",
                            "instance size: small | medium | large (default: small)");
                f.addString("version", 0, "",
                            "pin the engine version (default: the platform's current version)");
                f.addString("maxmemory-policy", 0, "",
                            "eviction policy when memory fills: noeviction | allkeys-lru | "
                            "allkeys-lfu | allkeys-random | volatile-lru | volatile-lfu | "
                            "volatile-random | volatile-ttl (default: noeviction)");
                f.addBool("persistence", 0, true,
                          "keep data on a disk that survives a restart (default: true)");
                f.addString("persistence-size", 0, "", "size of that disk, e.g. 2Gi (default: 2Gi)");
                f.addBool("external", 0, false,
                          "also expose a TLS endpoint reachable from the INTERNET, not only from "
                          "inside the project");
              }});
  declare(g, {.use = "delete <name>",
              .shortHelp = "Delete a memory store instance and its data",
              .args = cli::ArgRule::exactly(1),
              .run = runDelete,
              .longHelp = "Delete a memory store instance. Its data volume is destroyed and this\n"
                          "cannot be undone. Deletion is asynchronous (the service answers 202)\n"
                          "and needs the project admin role."});
  declare(g, {.use = "rotate-credential <name>",
              .shortHelp = "Issue a new password for a memory store instance",
              .args = cli::ArgRule::exactly(1),
              .run = runRotate,
              .longHelp =
                  "Issue a new password for a memory store instance, printed once. It takes\n"
                  "effect when the instance restarts, which the platform triggers at once: every\n"
                  "client still holding the old password fails after the rollout, including\n"
                  "clients that mount the secret, until they restart. For no downtime use\n"
                  "renew-credential. Needs the project admin role."});
  declare(g, {.use = "renew-credential <name>",
              .shortHelp = "Renew a memory store password with no downtime (D0081 expiry)",
              .args = cli::ArgRule::exactly(1),
              .run = runRenew,
              .longHelp =
                  "Add a new password to the live instance without a restart, printed once. The\n"
                  "previous one keeps working for a bounded overlap window, which ends early if\n"
                  "the instance restarts meanwhile. Every issued credential expires: the answer\n"
                  "carries the new expiry, and 'quorvel memorystore get' shows it. Needs the\n"
                  "project admin role."});
}

}  // namespace quorvel::cmd
