// `orvane-cloud` (alias `oc`): the link of a project to Orvane Cloud, and the
// buckets, repositories and models that link reaches.
#include <ostream>
#include <string>

#include "api/client.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/prompt.h"
#include "cmd/frame/run.h"
#include "cmd/services/services.h"

namespace quorvel::cmd {

namespace {

// Builds the project-scoped route for this service with api::ProjectPath under the run's project
// id. The segment list starts with "orvane-cloud", and sub is appended when it is non-empty. So
// sub "buckets" gives the segments {"orvane-cloud", "buckets"}. The default empty sub gives the
// base route, which show, connect and disconnect all share.
std::string orvaneCloudPath(Run& r, const std::string& sub = "") {
  std::vector<std::string> segments{"orvane-cloud"};
  if (!sub.empty()) segments.push_back(sub);
  return api::ProjectPath(r.projectId(), segments);
}

// Returns the access key id from exactly one of two sources: the id flag or a file. Giving both
// flags is refused even if they would agree. Both sources are trimmed of surrounding whitespace,
// and an empty result from either is an error, so callers never receive an empty id.
std::string orvaneCloudReadAccessKeyID(const Run& r) {
  const std::string& id = r.str("access-key-id");
  const std::string& file = r.str("access-key-file");
  if (!id.empty() && !file.empty()) {
    throw Error("--access-key-id and --access-key-file are two ways to give the same value: pass one");
  }
  if (!file.empty()) {
    // Trimming here keeps a trailing newline or spaces in the file from becoming part of the id.
    std::string v = trimSpace(readFileArg(file, "reading --access-key-file: "));
    if (v.empty()) throw Error(file + " holds no access key id");
    return v;
  }
  // Reached only when no file was named. An id flag made only of spaces trims to empty and gets
  // the same error as an absent flag.
  std::string v = trimSpace(id);
  if (v.empty()) {
    throw Error("no access key id given: pass --access-key-id <id> or --access-key-file <path>");
  }
  return v;
}

// Shared by the explicit "-" case and the piped-input case of orvaneCloudReadSecretKey. The prompt
// text is passed along with an error prefix, the result is trimmed, and an empty secret is refused
// here rather than sent to the service.
std::string secretFromStdin() {
  std::string v =
      trimSpace(readSecretFromStdin("Secret key: ", "reading the secret key from stdin: "));
  if (v.empty()) throw Error("the secret key read from stdin is empty, and a secret key must not be");
  return v;
}

// Picks the secret key's source in a fixed order. "-" reads stdin, and any other non-empty name
// reads that file. With no file named, the key comes from stdin only when stdin is not a terminal.
// No flag carries the secret itself, so it never appears among the command-line arguments.
std::string orvaneCloudReadSecretKey(const Run& r) {
  const std::string& file = r.str("secret-key-file");
  if (file == "-") return secretFromStdin();
  if (!file.empty()) {
    std::string v = trimSpace(readFileArg(file, "reading --secret-key-file: "));
    if (v.empty()) throw Error(file + " is empty, and a secret key must not be");
    return v;
  }
  // With no file named and stdin attached to a terminal, the command fails with usage guidance
  // instead of waiting for typed input. Piped input falls through to the stdin read below.
  if (stdinIsCharDevice()) {
    throw Error(
        "no secret key given: pipe it in (printf %s \"$ORVANE_SECRET_KEY\" | quorvel orvane-cloud "
        "connect --access-key-id <id>) or pass --secret-key-file <path>");
  }
  return secretFromStdin();
}

// Prints the text form of a status response. The "mapped" boolean picks between the not-connected
// message and the connected details. The nested oc_project's name and id go through
// output::orDash, so missing values still print. headline lets show and connect share this layout
// under different first lines.
void orvaneCloudRenderStatus(std::ostream& w, const json::Raw& raw, const std::string& headline) {
  LooseObject status = decodeSummary(raw);
  if (!status.boolean("mapped")) {
    w << "not connected: this project has no Orvane Cloud credential.\n"
         "connect one with 'quorvel orvane-cloud connect --access-key-id <id>'.\n";
    return;
  }
  LooseObject project = status.object("oc_project");
  w << headline << "\n"
    << "orvane cloud project: " << output::orDash(project.str("name")) << "\n"
    << "project id:           " << output::orDash(project.str("id")) << "\n";
  // An empty region is printed as "not known yet" together with a hint, because bucket creation
  // then has no region to fall back on.
  std::string region = status.str("region");
  if (!region.empty()) {
    w << "region:               " << region << "\n";
  } else {
    w << "region:               not known yet (pass --region when creating a bucket)\n";
  }
}

// Fetches the connection status once. r.print receives both the raw JSON value and a renderer for
// the text form, and the same response feeds either output.
void runShow(Run& r) {
  auto raw = r.client().GetJSON(orvaneCloudPath(r));
  r.print(json::Value(raw), [&](std::ostream& w) { orvaneCloudRenderStatus(w, raw, "connected."); });
}

// Both key parts are read before any request is built, so a missing or empty id or secret fails
// locally without contacting the service. The body always carries the id and secret. oc_project_id
// and region are trimmed and left out when empty, so an unpinned region is not sent as "".
void runConnect(Run& r) {
  std::string accessKeyID = orvaneCloudReadAccessKeyID(r);
  std::string secretKey = orvaneCloudReadSecretKey(r);
  std::string path = orvaneCloudPath(r);
  json::RecordBuilder body;
  body.always("access_key_id", accessKeyID).always("secret_key", secretKey);
  body.omitEmpty("oc_project_id", trimSpace(r.str("oc-project-id")));
  body.omitEmpty("region", trimSpace(r.str("region")));
  // A PUT to the base route. The long help describes a repeated connect as replacing the whole
  // mapping, which is why a region pinned earlier must be passed again. The response is rendered
  // like show, under the connect headline.
  auto raw = r.client().PutJSON(path, body.build());
  r.print(json::Value(raw), [&](std::ostream& w) {
    orvaneCloudRenderStatus(w, raw,
                            "connected - the credential was accepted by Orvane Cloud and stored.");
  });
}

// Deletes the base route and prints a fixed confirmation. Nothing from the delete response is
// shown.
void runDisconnect(Run& r) {
  r.client().Delete(orvaneCloudPath(r));
  r.line(
      "disconnected - the stored credential is destroyed and image pulls from the connected "
      "registry will stop working");
}

// ListJSON takes the collection route and the key "buckets", which here is the same string as the
// route's last segment. printRows prints the empty-list message when no items come back, and
// otherwise one row per bucket.
void runBucketsList(Run& r) {
  auto items = r.client().ListJSON(orvaneCloudPath(r, "buckets"), "buckets");
  r.printRows(items, "no buckets in the connected Orvane Cloud project",
              {col::text("NAME", "name"), col::text("ENDPOINT", "s3_endpoint"),
               col::text("REGION", "region"), col::text("CREATED", "created_at")});
}

// The bucket name is the single positional argument that ArgRule::exactly(1) demands. region is
// always included, even when it trims to empty. Repository creation differs here: it omits an
// empty region.
void runBucketsCreate(Run& r) {
  auto body = json::RecordBuilder()
                  .always("name", r.arg(0))
                  .always("region", trimSpace(r.str("region")))
                  .build();
  r.printObject(r.client().PostJSON(orvaneCloudPath(r, "buckets"), body));
}

void runRepositoriesList(Run& r) {
  auto items = r.client().ListJSON(orvaneCloudPath(r, "repositories"), "repositories");
  r.printRows(items, "no repositories in the connected Orvane Cloud project",
              {col::text("NAME", "name"), col::text("REGISTRY", "registry_url"),
               col::text("REGION", "region"), col::text("ID", "id")});
}

// Region is optional here: omitEmpty drops it when it trims to empty, leaving the choice to Orvane
// Cloud as the flag's help says.
void runRepositoriesCreate(Run& r) {
  json::RecordBuilder body;
  body.always("name", r.arg(0)).omitEmpty("region", trimSpace(r.str("region")));
  r.printObject(r.client().PostJSON(orvaneCloudPath(r, "repositories"), body.build()));
}

// Follows the same listing pattern as buckets and repositories, plus one computed column for the
// context length.
void runModelsList(Run& r) {
  auto items = r.client().ListJSON(orvaneCloudPath(r, "models"), "models");
  r.printRows(items, "no models deployed in the connected Orvane Cloud project",
              {col::text("NAME", "name"), col::text("MODEL", "model_name"),
               col::text("STATUS", "status"), col::text("REGION", "region"),
               col::fn("CONTEXT",
                       [](const LooseObject& m) {
                         // A positive context_length prints as its decimal value, so 8192 becomes
                         // "8192". Zero or a negative value prints "-", matching the dash used for
                         // absent fields elsewhere.
                         int64_t n = m.integer("context_length");
                         return n > 0 ? std::to_string(n) : std::string("-");
                       }),
               col::text("ID", "id")});
}

// The role checks and the refusal of lists before connecting described here happen in the service.
// Nothing in this file checks either.
const char* kGroupLong =
    "Connect the project to a project of Orvane Cloud and browse what the connection\n"
    "reaches: object-storage buckets, container-registry repositories and the managed\n"
    "inference models deployed there. One stored credential serves all of it, and\n"
    "connecting also sets up the project's image-pull credential, so that workloads can\n"
    "pull images from the connected registry.\n"
    "\n"
    "These commands talk to the platform API: --api, else $VYR_API, else the address\n"
    "saved by 'quorvel config set-api', else the one built into this binary.\n"
    "\n"
    "Until the project is connected, the service refuses the buckets, repositories and\n"
    "models lists with a message saying so. Connecting, disconnecting and creating\n"
    "buckets or repositories need the project admin role; the status and the lists are\n"
    "open to every project member. The status never contains the stored key: no\n"
    "endpoint returns it.";

const char* kConnectLong =
    "Store an Orvane Cloud credential (an access key id and its secret key) for the\n"
    "project. The service checks the key against Orvane Cloud before storing it and\n"
    "refuses a rejected key.\n"
    "\n"
    "The secret key is never a flag value: it is read from --secret-key-file, or from\n"
    "standard input (\"-\", or when no file is named and standard input is not a\n"
    "terminal).\n"
    "\n"
    "--oc-project-id is needed only when the key reaches more than one Orvane Cloud\n"
    "project (a key that reaches exactly one is mapped to it); --region pins the region\n"
    "instead of letting the service infer it from what the account has deployed.\n"
    "\n"
    "Connecting again replaces the whole mapping and rebuilds the image-pull credential,\n"
    "which is also how a rotated key is refreshed; a region pinned earlier is not\n"
    "carried over.";

const char* kConnectExample =
    "  printf %s \"$ORVANE_SECRET_KEY\" | quorvel orvane-cloud connect --access-key-id AKEXAMPLE123\n"
    "  quorvel orvane-cloud connect --access-key-id AKEXAMPLE123 --secret-key-file ~/.orvane/secret";

const char* kDisconnectLong =
    "Remove the project's Orvane Cloud credential. The stored credential is destroyed and\n"
    "the image-pull credential is torn down, so pulls from the connected registry stop;\n"
    "nothing in Orvane Cloud itself is touched.";

const char* kBucketsLong =
    "List and create object-storage buckets in the connected Orvane Cloud project.\n"
    "\n"
    "The list is a live read of Orvane Cloud, briefly cached by the service: a bucket\n"
    "created through this command shows up at once, one created elsewhere within some\n"
    "tens of seconds. A bucket needs a region, because that is where its data lives; it\n"
    "belongs to Orvane Cloud, so neither deleting the project nor disconnecting removes\n"
    "it.";

const char* kRepositoriesLong =
    "List and create container-registry repositories in the connected Orvane Cloud\n"
    "project. A repository's region is optional.\n"
    "\n"
    "After creating the project's first repository, connect again, so that the\n"
    "image-pull credential covers its registry. The list is a live read of Orvane\n"
    "Cloud, briefly cached by the service.";

const char* kModelsLong =
    "List the managed inference models deployed in the connected Orvane Cloud project.\n"
    "\n"
    "MODEL is the identifier to send as the model name when calling the model's\n"
    "endpoint, and NAME is the deployment's name: the endpoint rejects the wrong one as a\n"
    "model it does not know. The list is a live read of Orvane Cloud, briefly cached by\n"
    "the service.";

}  // namespace

// Registers the orvane-cloud command tree under root. show, connect and disconnect hang directly
// on the group, and buckets, repositories and models are subgroups with their own list and create
// commands. Only the top group is given scope::projectPath().
void registerOrvaneCloud(cli::Command& root) {
  auto& oc = group(root, "orvane-cloud",
                   "Connect the project to Orvane Cloud storage, registries and models", kGroupLong,
                   scope::projectPath());
  oc.aliases = {"oc"};
  // One shared rule for every subcommand here that takes no positional arguments.
  const auto none = cli::ArgRule::none();
  declare(oc, {.use = "show",
               .shortHelp = "Show whether the project is connected to Orvane Cloud",
               .args = none,
               .run = runShow});
  // All connect flags default to empty strings, which the readers and omitEmpty calls above treat
  // as "not given". The secret itself has no flag; only its file or stdin can supply it.
  declare(oc, {.use = "connect",
               .shortHelp = "Store a Orvane Cloud credential for the project (project admin only)",
               .args = none,
               .run = runConnect,
               .longHelp = kConnectLong,
               .example = kConnectExample,
               .flags = [](cli::FlagSet& f) {
                 f.addString("access-key-id", 0, "",
                             "the Orvane Cloud access key id (an identifier, not a secret - its "
                             "partner is read from a file or stdin)");
                 f.addString("access-key-file", 0, "",
                             "file to read the access key id from, for when the pair is kept on "
                             "disk");
                 f.addString("secret-key-file", 0, "",
                             "file to read the secret key from, or \"-\" for stdin (default: "
                             "stdin). There is no --secret-key flag on purpose");
                 f.addString("oc-project-id", 0, "",
                             "which Orvane Cloud project to map to (required only when the key "
                             "can reach more than one)");
                 f.addString("region", 0, "",
                             "pin the connection's region (default: inferred from what the "
                             "account already has deployed)");
               }});
  declare(oc, {.use = "disconnect",
               .shortHelp = "Remove the project's Orvane Cloud credential (project admin only)",
               .args = none,
               .run = runDisconnect,
               .longHelp = kDisconnectLong});

  auto& buckets = group(oc, "buckets",
                        "List and create object-storage buckets in the connected project",
                        kBucketsLong);
  declare(buckets, {.use = "list",
                    .shortHelp = "List the object-storage buckets in the connected project",
                    .args = none,
                    .run = runBucketsList});
  declare(buckets,
          {.use = "create <name>",
           .shortHelp =
               "Create an object-storage bucket in the connected project (project admin only)",
           .args = cli::ArgRule::exactly(1),
           .run = runBucketsCreate,
           .flags = [](cli::FlagSet& f) {
             // Marks --region as required for bucket creation, while repository creation leaves it
             // optional.
             f.addString("region", 0, "", "region to create the bucket in (required)").required =
                 true;
           }});

  auto& repositories =
      group(oc, "repositories",
            "List and create container-registry repositories in the connected project",
            kRepositoriesLong);
  declare(repositories,
          {.use = "list",
           .shortHelp = "List the container-registry repositories in the connected project",
           .args = none,
           .run = runRepositoriesList});
  declare(repositories,
          {.use = "create <name>",
           .shortHelp = "Create a container-registry repository in the connected project "
                        "(project admin only)",
           .args = cli::ArgRule::exactly(1),
           .run = runRepositoriesCreate,
           .flags = [](cli::FlagSet& f) {
             // When this flag is empty, runRepositoriesCreate leaves region out of the request
             // body.
             f.addString("region", 0, "",
                         "region to create the repository in (default: Orvane Cloud chooses)");
           }});

  auto& models = group(oc, "models", "List the managed inference models in the connected project",
                       kModelsLong);
  declare(models,
          {.use = "list",
           .shortHelp = "List the managed inference models deployed in the connected project",
           .args = none,
           .run = runModelsList});
}

}  // namespace quorvel::cmd
