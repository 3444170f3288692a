// The settings flags of `serverless create` and `serverless update` and the
// request body built from them. Only the flags named on the command line are
// sent, grouped in the blocks the service replaces as a whole.
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cmd/frame/args.h"
#include "cmd/services/serverless/serverless.h"
#include "output/output.h"

namespace quorvel::cmd {

// The zero and empty defaults here never reach the request by themselves, because
// serverlessServiceBody sends only flags marked as changed: an explicit --concurrency=0 is sent,
// an omitted --concurrency is not.
void serverlessAddServiceFlags(cli::FlagSet& f) {
  f.addString("image", 0, "", "container image to run");
  f.addStringList("command", 0, "override the image entrypoint (repeatable, in order)");
  f.addStringList("arg", 0, "argument passed to the entrypoint (repeatable, in order)");
  f.addStringList("env", 0,
                  "environment variable KEY=VALUE (repeatable; on update this REPLACES the whole "
                  "environment); for credentials use --env-from-secret instead - a value passed "
                  "here is recorded in your shell history");
  f.addStringList("env-from-secret", 0,
                  "import every key of a secret as environment variables (repeatable); on update "
                  "this REPLACES the whole import list, the other flag's entries included");
  f.addStringList("env-from-config-map", 0,
                  "import every key of a config map as environment variables (repeatable); on "
                  "update this REPLACES the whole import list, the other flag's entries included");
  f.addInt32("port", 0, 0,
             "port the container listens on (server default 8080); on update this replaces the "
             "port list, so repeat --port-name if the port has one (e.g. h2c to serve gRPC)");
  f.addString("port-name", 0, "", "name for the container port (e.g. h2c to serve gRPC)");
  f.addInt32("min-scale", 0, 0, "instances to keep warm; 0 scales to zero when idle");
  f.addInt32("max-scale", 0, 0,
             "instance ceiling; unset means 10, so set it deliberately for anything that has to "
             "scale past that");
  f.addInt("concurrency", 0, 0,
           "simultaneous requests one instance handles; 0 means UNLIMITED per instance - omit the "
           "flag for the platform default of 80");
  f.addString("cpu", 0, "", "CPU request, e.g. 250m");
  f.addString("memory", 0, "", "memory request, e.g. 512Mi");
  f.addString(
      "size", 0, "",
      "named instance size - small, medium, large or xlarge (see: quorvel platform limits)");
  f.addString("cpu-limit", 0, "", "CPU limit, e.g. 1");
  f.addString("memory-limit", 0, "", "memory limit, e.g. 512Mi");
  f.addBool("publish", 0, false,
            "expose the service on the internet (default: reachable only inside the project)");
  f.addString("publish-host", 0, "",
              "custom hostname to publish on (pass together with --publish)");
  f.addString("runtime-class", 0, "", "container runtime class to schedule onto");
  f.addString("service-account", 0, "",
              "runtime identity the container itself runs as - NOT a platform service account "
              "from 'quorvel service-accounts'");
  f.addInt("timeout", 0, 0, "seconds a single request may run before it is cut off");
}

json::Value serverlessServiceBody(const cli::Invocation& inv) {
  // "Given" means named on the command line, not non-empty: --image "" counts as given and sends
  // an empty image.
  auto given = [&](const char* flag) { return inv.changed(flag); };
  json::RecordBuilder body;

  if (given("image")) body.always("image", inv.str("image"));
  if (given("command")) body.always("command", json::Value::strings(inv.list("command")));
  if (given("arg")) body.always("args", json::Value::strings(inv.list("arg")));
  if (given("env")) {
    std::map<std::string, std::string> env;
    try {
      // kvPairs turns the KEY=VALUE strings into a std::map, so the env object is built in key
      // order rather than argument order; its error is re-thrown with an "--env: " prefix.
      env = kvPairs(inv.list("env"));
    } catch (const Error& e) {
      throw wrapError("--env: ", e);
    }
    body.always("env", json::Value::stringMap({env.begin(), env.end()}));
  }
  // Either flag rebuilds the list from both: --env-from-secret db --env-from-config-map app gives
  // [{secret_name: "db"}, {config_map_name: "app"}], secrets first, and naming only one flag sends
  // a list without any of the other's entries.
  if (given("env-from-secret") || given("env-from-config-map")) {
    // Both flags fill the one import list the service replaces as a whole.
    std::vector<json::Value> imports;
    for (const auto& s : inv.list("env-from-secret")) {
      imports.push_back(json::RecordBuilder().always("secret_name", s).build());
    }
    for (const auto& m : inv.list("env-from-config-map")) {
      imports.push_back(json::RecordBuilder().always("config_map_name", m).build());
    }
    body.always("env_from", json::Value::array(std::move(imports)));
  }
  if (given("port") || given("port-name")) {
    // --port-name alone is refused here, before the resources, scaling and publish blocks are
    // looked at.
    if (!given("port")) {
      throw Error(
          "--port-name needs --port: the port is replaced as a whole, so naming it without a "
          "number would leave the container nothing to listen on");
    }
    json::RecordBuilder port;
    port.always("container_port", inv.integer("port"));
    if (given("port-name")) port.always("name", inv.str("port-name"));
    // ports always holds exactly one entry, carrying name only when --port-name was given.
    body.always("ports", json::Value::array({port.build()}));
  }
  // Any one of the four envelope flags counts, so --size cannot be combined with even one of them.
  bool envelope = given("cpu") || given("memory") || given("cpu-limit") || given("memory-limit");
  if (given("size")) {
    if (envelope) {
      throw Error(
          "--size sets CPU and memory together; do not pass --cpu, --memory, --cpu-limit or "
          "--memory-limit alongside it.\nRun 'quorvel platform limits' to see what each size "
          "resolves to");
    }
    // --size alone sends resources {size: ...} with no requests or limits.
    body.always("resources", json::RecordBuilder().always("size", inv.str("size")).build());
  } else if (envelope) {
    json::RecordBuilder resources;
    // Only the named sub-blocks are sent: --cpu 250m --memory-limit 1Gi gives resources {requests:
    // {cpu: "250m"}, limits: {memory: "1Gi"}}.
    if (given("cpu") || given("memory")) {
      json::RecordBuilder requests;
      if (given("cpu")) requests.always("cpu", inv.str("cpu"));
      if (given("memory")) requests.always("memory", inv.str("memory"));
      resources.always("requests", requests.build());
    }
    if (given("cpu-limit") || given("memory-limit")) {
      json::RecordBuilder limits;
      if (given("cpu-limit")) limits.always("cpu", inv.str("cpu-limit"));
      if (given("memory-limit")) limits.always("memory", inv.str("memory-limit"));
      resources.always("limits", limits.build());
    }
    body.always("resources", resources.build());
  }
  // Scaling carries only the named fields, e.g. --max-scale 20 alone gives scaling {max_scale:
  // 20}.
  if (given("min-scale") || given("max-scale") || given("concurrency")) {
    json::RecordBuilder scaling;
    if (given("min-scale")) scaling.always("min_scale", inv.integer("min-scale"));
    if (given("max-scale")) scaling.always("max_scale", inv.integer("max-scale"));
    if (given("concurrency")) scaling.always("container_concurrency", inv.integer("concurrency"));
    body.always("scaling", scaling.build());
  }
  if (given("publish") || given("publish-host")) {
    // --publish-host without --publish is refused; --publish without --publish-host still sends
    // host, with the flag's empty default.
    if (!given("publish")) {
      throw Error(
          "--publish-host needs --publish: publishing is replaced as a pair, so setting a host "
          "alone would take the service off the internet (pass --publish, or --publish=false to "
          "unpublish deliberately)");
    }
    // enabled takes the flag's value, so --publish=false sends enabled false.
    body.always("publish", json::RecordBuilder()
                               .always("enabled", inv.boolean("publish"))
                               .always("host", inv.str("publish-host"))
                               .build());
  }
  if (given("runtime-class")) body.always("runtime_class_name", inv.str("runtime-class"));
  if (given("service-account")) body.always("service_account_name", inv.str("service-account"));
  if (given("timeout")) body.always("timeout_seconds", inv.integer("timeout"));
  // With no setting flag named the record has no members; runUpdate refuses that, while runCreate
  // always has at least image.
  return body.build();
}

}  // namespace quorvel::cmd
