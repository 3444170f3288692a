// `vectordb`: a project's vector indexes (collections of points, each a
// vector with an optional payload) and the project's direct-access credentials.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/run.h"
#include "cmd/services/services.h"
#include "cmd/services/vectordb.h"

namespace quorvel::cmd {

// Builds index routes by putting "indexes" ahead of the caller's segments and handing the whole
// list to api::ProjectPath, so each segment is escaped on its own. With segments {"docs"} the list
// becomes {"indexes", "docs"}; with no segments it is the collection route alone. The point
// commands use this too, appending ":" and an action after the escaped name.
std::string vectordbIndexesPath(const std::string& project,
                                const std::vector<std::string>& segments) {
  std::vector<std::string> all{"indexes"};
  all.insert(all.end(), segments.begin(), segments.end());
  return api::ProjectPath(project, all);
}

namespace {

// The table shared by list and get. DIMENSIONS is read as a 32-bit integer and converted with
// std::to_string; the other columns use the col helpers directly.
const Columns kIndexColumns = {
    col::plain("NAME", "name"),
    col::fn("DIMENSIONS",
            [](const LooseObject& o) { return std::to_string(o.int32("dimensions")); }),
    col::text("DISTANCE", "distance"),
    col::text("STATE", "state"),
    col::yesNo("READY", "ready"),
    col::integer("POINTS", "points_count"),
};

// Binds the run's project id, so callers pass only the segments after "indexes".
std::string indexesPath(Run& r, const std::vector<std::string>& segments) {
  return vectordbIndexesPath(r.projectId(), segments);
}

// The empty-table text is "no indexes".
void runList(Run& r) {
  auto items = r.client().VectordbList(r.projectId());
  r.printRows(items, "no indexes", kIndexColumns);
}

// The index is wrapped in a one-element list so it renders through the same columns as list.
// r.print receives both the raw JSON and the table renderer.
void runGet(Run& r) {
  auto raw = r.client().VectordbGet(r.projectId(), r.arg(0));
  r.print(json::Value(raw),
          [&](std::ostream& w) { renderColumns(w, {raw}, "no indexes", kIndexColumns); });
}

// Only the trimmed name is always sent. Every other field is set only when its flag was changed,
// so the flag defaults (0, "", false) never reach the service and it applies its own defaults.
void runCreate(Run& r) {
  json::MapBuilder body;
  body.set("name", trimSpace(r.arg(0)));
  if (r.changed("dimensions")) body.set("dimensions", r.integer("dimensions"));
  if (r.changed("distance")) body.set("distance", r.str("distance"));
  if (r.changed("shards")) body.set("shards", r.integer("shards"));
  if (r.changed("replicas")) body.set("replicas", r.integer("replicas"));
  if (r.changed("on-disk")) body.set("on_disk", r.boolean("on-disk"));
  if (r.changed("payload-on-disk")) body.set("payload_on_disk", r.boolean("payload-on-disk"));
  // The nested quantization object is built when any one of its three flags is given, even if only
  // --quantile or --always-ram was passed.
  if (r.changed("quantization") || r.changed("quantile") || r.changed("always-ram")) {
    json::MapBuilder q;
    if (r.changed("quantization")) q.set("kind", r.str("quantization"));
    // The quantile travels as the text typed, a JSON string.
    if (r.changed("quantile")) q.set("quantile", r.str("quantile"));
    if (r.changed("always-ram")) q.set("always_ram", r.boolean("always-ram"));
    body.set("quantization", q.build());
  }
  // This check comes after the body is built but before any request is made. For example,
  // --quantile 0.99 without --quantization throws here and nothing is posted.
  if ((r.changed("quantile") || r.changed("always-ram")) && !r.changed("quantization")) {
    throw Error(
        "--quantile and --always-ram only apply to a quantization mode: pass --quantization "
        "scalar (or binary) as well");
  }
  json::Value v = body.build();
  // An empty segment list posts to the indexes collection itself.
  r.printObject(r.client().PostJSON(indexesPath(r, {}), v));
}

// Only replicas and payload placement can be sent. When neither flag was changed the body stays
// empty, and the run throws before any request.
void runUpdate(Run& r) {
  json::MapBuilder body;
  if (r.changed("replicas")) body.set("replicas", r.integer("replicas"));
  if (r.changed("payload-on-disk")) body.set("payload_on_disk", r.boolean("payload-on-disk"));
  if (body.empty()) {
    throw Error(
        "nothing to change: pass --replicas, --payload-on-disk, or both (the other fields of an "
        "index are fixed when it is created)");
  }
  json::Value v = body.build();
  // A PATCH to indexes/<name> carrying only the changed fields.
  r.printObject(r.client().PatchJSON(indexesPath(r, {r.arg(0)}), v));
}

void runDelete(Run& r) {
  // The confirmation line is printed after the Delete call returns.
  r.client().Delete(indexesPath(r, {r.arg(0)}));
  r.line("deleted index " + r.arg(0));
}

void runCredentials(Run& r) {
  // Credentials sit under vectordb/credentials of the project, outside the indexes routes, so
  // indexesPath is not used.
  auto path = api::ProjectPath(r.projectId(), {"vectordb", "credentials"});
  r.printObject(r.client().GetJSON(path));
}

const char* const kGroupHelp =
    "Manage a project's vector indexes and the points stored in them.\n"
    "\n"
    "These commands are served by vectordb-api. Its address is $VYR_VECTORDB_API,\n"
    "else $VYR_API, else the saved or built-in address (the public API serves this\n"
    "service too); --api only changes where the project is looked up.";

const char* const kCreateHelp =
    "Create a vector index. Only the name is required, but --dimensions must match\n"
    "the width of your embedding model; left out, the service uses the width of the\n"
    "platform's own embedding model (the one every workload is given), which\n"
    "'quorvel platform limits' reports.\n"
    "\n"
    "Dimensions, distance, shards, on-disk vectors and quantization are fixed once\n"
    "the index exists; 'quorvel vectordb update' changes only the replica count and\n"
    "the payload placement. The answer is a not-yet-ready index whose state the\n"
    "service fills in later.";

const char* const kCredentialsHelp =
    "Show the project's direct-access credentials for the vector database; read the\n"
    "note in the answer. A token, when one is issued, covers the project's indexes\n"
    "that exist at that moment, by name: an index created later needs a new fetch.\n"
    "A token is issued only when the platform has both a signing key and per-project\n"
    "token enforcement (otherwise the answer says which is missing); the shared\n"
    "master key is never handed out. Needs the project admin role.";

}  // namespace

// Both registerVectordb and registerVectordbPoints attach to this group. scope::service ties every
// subcommand to the vectordb API address described in kGroupHelp.
cli::Command& vectordbGroup(cli::Command& root) {
  return group(root, "vectordb", "Manage vector indexes and the points stored in them",
               kGroupHelp,
               scope::service(api::VectordbAPI));
}

// Declares the index subcommands: list, get, create, update, delete and credentials.
void registerVectordb(cli::Command& root) {
  auto& g = vectordbGroup(root);
  declare(g, {.use = "list",
              .shortHelp = "List vector indexes in the project",
              .args = cli::ArgRule::none(),
              .run = runList});
  declare(g, {.use = "get <name>",
              .shortHelp = "Show one vector index",
              .args = cli::ArgRule::exactly(1),
              .run = runGet});
  declare(g, {.use = "create <name>",
              .shortHelp = "Create a vector index",
              .args = cli::ArgRule::exactly(1),
              .run = runCreate,
              .longHelp = kCreateHelp,
              .flags = [](cli::FlagSet& f) {
                // Defaults to 0, but runCreate sends the value only when the flag is changed, so 0
                // never travels as a width.
                f.addInt32("dimensions", 0, 0,
                           "vector width; must match your embedding model (default: the "
                           "platform's own embedding width - run 'quorvel platform limits')");
                f.addString("distance", 0, "", "similarity metric: cosine | dot | euclid (default: cosine)");
                f.addInt32("shards", 0, 0, "number of shards (default: 1) - fixed once the index exists");
                // The 1-8 range is only stated in the help and is not checked here.
                f.addInt32("replicas", 0, 0, "replication factor, 1-8 (default: 1)");
                f.addBool("on-disk", 0, false,
                          "store vectors on disk instead of in memory - fixed once the index exists");
                f.addBool("payload-on-disk", 0, false, "store payloads on disk instead of in memory");
                f.addString("quantization", 0, "",
                            "compress vectors: none | scalar | binary (default: none) - fixed once "
                            "the index exists");
                // A string flag, so the quantile reaches the body as the text typed.
                f.addString("quantile", 0, "", "quantile for scalar quantization");
                f.addBool("always-ram", 0, false, "keep the quantized vectors in memory");
              }});
  declare(g, {.use = "update <name>",
              .shortHelp = "Change the editable fields of a vector index",
              .args = cli::ArgRule::exactly(1),
              .run = runUpdate,
              .longHelp = "Change the replica count or the payload placement of a vector index; the\n"
                          "other fields are fixed when it is created and the service rejects\n"
                          "changes to them. Needs the project admin role.",
              .flags = [](cli::FlagSet& f) {
                // These two flags are the only fields runUpdate reads. Adding a flag here without
                // reading it in runUpdate would have no effect.
                f.addInt32("replicas", 0, 0, "new replication factor, 1-8");
                f.addBool("payload-on-disk", 0, false, "store payloads on disk instead of in memory");
              }});
  declare(g, {.use = "delete <name>",
              .shortHelp = "Delete a vector index and every point in it",
              .args = cli::ArgRule::exactly(1),
              .run = runDelete,
              .longHelp = "Delete a vector index and every point in it. Needs the project admin\n"
                          "role (writing points needs only the member role)."});
  // Takes no arguments; the project comes from the run.
  declare(g, {.use = "credentials",
              .shortHelp = "Show the project's direct-access credentials for the vector database",
              .args = cli::ArgRule::none(),
              .run = runCredentials,
              .longHelp = kCredentialsHelp});
}

}  // namespace quorvel::cmd
