// The `agents` group and its lifecycle, compute-configuration and plain
// environment commands.
#include "cmd/agents/agents.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/agents/agent_data.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

// Creates the agents group under root at main scope and returns it, so registerAgents and the data
// groups can hang commands under it.
cli::Command& agentsGroup(cli::Command& root) {
  return group(
      root, "agents", "Inspect and manage deployed agents",
      "Inspect and manage agents that are already deployed.\n"
      "\n"
      "The everyday verbs keep their top-level names (deploy, list, status, invoke,\n"
      "logs, delete); this group carries the rest of an agent's lifecycle: rollouts and\n"
      "traffic, revisions, the live spec and metrics, compute configuration, plain\n"
      "environment, sessions, files, memory, knowledge and guardrails.\n"
      "\n"
      "These routes name the project in the query the client adds, so --project,\n"
      "$VYR_PROJECT and the saved default apply as for every command, and so does\n"
      "the usual API address resolution (--api, $VYR_API, 'quorvel config set-api').",
      scope::main());
}

// ---- Traffic targets --------------------------------------------------------

json::Value TrafficTarget::toValue() const {
  // revision_name is omitted when empty and latest_revision is sent only when set, but percent is
  // always sent, so 0 still appears. For example, latest=100 gives latest_revision true and
  // percent 100 with no revision_name.
  json::RecordBuilder b;
  b.omitEmpty("revision_name", revisionName);
  if (latestRevision) b.always("latest_revision", *latestRevision);
  b.always("percent", percent);
  return b.build();
}

// Turns each REVISION=PERCENT argument into one target, keeping argument order. A malformed
// argument fails through the message lambda. The percentages are not summed here.
std::vector<TrafficTarget> agentsParseTraffic(const std::vector<std::string>& args) {
  std::vector<TrafficTarget> out;
  for (const auto& arg : args) {
    auto [rev, pct] = parseRevisionPercent(arg, [](const std::string& a) {
      return strf(
          "invalid traffic target %s: write REVISION=PERCENT, e.g. research-buddy-00002=100, "
          "or %s=100 for the newest revision",
          goQuote(a).c_str(), "latest");
    });
    TrafficTarget t;
    // Both spellings select the newest revision, e.g. @latest=100 sets latestRevision with no
    // name.
    if (rev == "latest" || rev == "@latest") {
      t.latestRevision = true;
    } else {
      t.revisionName = rev;
    }
    t.percent = pct;
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// The agent name is always the first argument.
const std::string& agentsNoun(const Run& r) { return r.arg(0); }

// ---- Renderers --------------------------------------------------------------

void agentsRenderTraffic(std::ostream& w, const json::Raw& raw) {
  // A target following the newest revision shows "latest"; otherwise its revision name, or a dash
  // when the name is empty. Percent gets a % suffix, e.g. 25 becomes 25%.
  renderColumns(w, decodeSummary(raw).array("traffic"), "no traffic targets",
                {col::fn("REVISION",
                         [](const LooseObject& t) {
                           return t.boolean("latest_revision") ? std::string("latest")
                                                               : output::orDash(t.str("revision_name"));
                         }),
                 col::fn("PERCENT", [](const LooseObject& t) {
                   return std::to_string(t.integer("percent")) + "%";
                 })});
}

// The table layout for runRevisions, one row per revision.
const Columns kRevisionColumns = {
    col::plain("NAME", "name"),
    col::integer("GENERATION", "generation"),
    col::percent("TRAFFIC", "traffic_percent"),
    col::yesNo("READY", "ready"),
    col::intOrDash("REPLICAS", "replicas"),
};

// Prints key-value rows, then a revisions table, then the service's note if one is present. state,
// ready, instances and target_concurrency always get a row; the rest appear only when non-empty.
void agentsRenderMetrics(std::ostream& w, const json::Raw& raw) {
  LooseObject m = decodeSummary(raw);
  LooseObject readiness = m.object("readiness");
  std::vector<AgentsKV> rows;
  rows.push_back({"state", output::orDash(readiness.str("state"))});
  rows.push_back({"ready", yesNo(readiness.boolean("ready"))});
  // Adds a row only for a non-empty value, so absent readiness details leave no blank lines.
  auto optional = [&](const char* label, const std::string& v) {
    if (!v.empty()) rows.push_back({label, v});
  };
  optional("reason", readiness.str("reason"));
  optional("message", readiness.str("message"));
  optional("ready_since", readiness.str("last_transition_time"));
  // A missing instances object reads through LooseObject, so the current count still gets a row.
  rows.push_back({"instances", std::to_string(m.object("instances").integer("current"))});
  optional("latest_ready_revision", m.str("latest_ready_revision"));
  auto target = m.optInt("target_concurrency");
  // An absent target_concurrency is shown as the platform default rather than as 0.
  rows.push_back({"target_concurrency", target ? std::to_string(*target) : "platform default"});
  agentsPrintKV(w, rows);
  w << "\n";
  renderColumns(w, m.array("revisions"), "no revisions are running",
                {col::plain("REVISION", "name"), col::integer("REPLICAS", "replicas"),
                 col::yesNo("LATEST_READY", "latest_ready"),
                 col::yesNo("LATEST_CREATED", "latest_created")});
  std::string note = m.str("note");
  if (!note.empty()) w << "\n" << note << "\n";
}

// ---- Lifecycle commands -------------------------------------------------------

void runRedeploy(Run& r) {
  // Posted with no body; the reply, which holds the build handle, is printed as received.
  r.printObject(r.client().PostJSON(agentDataAgentPath(agentsNoun(r), {"redeploy"})));
}

void runSetTraffic(Run& r) {
  // Every argument after the agent name is one traffic target; ArgRule::atLeast(2) guarantees at
  // least one.
  std::vector<std::string> targetArgs(r.args().begin() + 1, r.args().end());
  auto targets = agentsParseTraffic(targetArgs);
  std::vector<json::Value> items;
  for (const auto& t : targets) items.push_back(t.toValue());
  // The whole split is sent as one list, in the order the targets were given.
  auto body = json::RecordBuilder().always("traffic", json::Value::array(items)).build();
  auto raw = r.client().PostJSON(agentDataAgentPath(agentsNoun(r), {"set-traffic"}), body);
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderTraffic(w, raw); });
}

void runRevisions(Run& r) {
  auto items = r.client().ListJSON(agentDataAgentPath(agentsNoun(r), {"revisions"}), "revisions");
  r.printRows(items, "no revisions - this agent has not been deployed yet", kRevisionColumns);
}

void runSpec(Run& r) {
  auto raw = r.client().GetJSON(agentDataAgentPath(agentsNoun(r), {"spec"}));
  r.print(json::Value(raw), [&](std::ostream& w) {
    // A reply whose yaml is missing or only whitespace falls back to the compact JSON of the whole
    // reply.
    std::string yaml = decodeSummary(raw).str("yaml");
    if (!trimSpace(yaml).empty()) {
      while (!yaml.empty() && yaml.back() == '\n') yaml.pop_back();
      w << yaml << "\n";
    } else {
      w << output::compactJSON(raw.bytes) << "\n";
    }
  });
}

void runMetrics(Run& r) {
  auto raw = r.client().GetJSON(agentDataAgentPath(agentsNoun(r), {"metrics"}));
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderMetrics(w, raw); });
}

void runSecretsGet(Run& r) {
  auto raw = r.client().GetJSON(agentDataAgentPath(agentsNoun(r), {"secrets"}));
  r.print(json::Value(raw), [&](std::ostream& w) {
    std::vector<json::Value> keys;
    // Only key names are read from the reply, each coerced to a string.
    for (const auto& k : decodeSummary(raw).array("keys")) keys.emplace_back(looseString(k));
    if (keys.empty()) {
      w << "no secrets configured\n";
      return;
    }
    output::renderTable(w, json::Value::array(keys));
  });
}

// ---- Compute configuration ------------------------------------------------------

// A resource map in display order: cpu, memory, then the rest bytewise.
std::vector<std::pair<std::string, std::string>> resourceOrder(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  // Collecting into a map merges duplicate keys, with the last value winning. For example, gpu,
  // memory and cpu come out as cpu, memory, gpu.
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : entries) m[k] = v;
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* first : {"cpu", "memory"}) {
    auto it = m.find(first);
    if (it != m.end()) out.emplace_back(*it);
  }
  for (const auto& kv : m) {
    if (kv.first != "cpu" && kv.first != "memory") out.emplace_back(kv);
  }
  return out;
}

// Prints only the settings the reply carries. A 0 for max_scale or container_concurrency gets its
// meaning spelled out. Requests come before limits, each in resourceOrder order.
void agentsRenderConfig(std::ostream& w, const json::Raw& raw) {
  LooseObject cfg = decodeSummary(raw).object("config");
  std::vector<AgentsKV> rows;
  if (auto v = cfg.optInt("min_scale")) rows.push_back({"min_scale", std::to_string(*v)});
  if (auto v = cfg.optInt("max_scale")) {
    rows.push_back({"max_scale", std::to_string(*v) + (*v == 0 ? " (unbounded)" : "")});
  }
  if (auto v = cfg.optInt("container_concurrency")) {
    rows.push_back(
        {"container_concurrency", std::to_string(*v) + (*v == 0 ? " (platform default)" : "")});
  }
  if (auto v = cfg.optInt("timeout_seconds")) rows.push_back({"timeout_seconds", std::to_string(*v)});
  if (cfg.has("resources")) {
    LooseObject res = cfg.object("resources");
    for (auto& [k, v] : resourceOrder(res.stringMap("requests"))) rows.push_back({"requests." + k, v});
    for (auto& [k, v] : resourceOrder(res.stringMap("limits"))) rows.push_back({"limits." + k, v});
  }
  // No recognised field present means no overrides at all.
  if (rows.empty()) {
    w << "no compute overrides - this agent runs on the platform defaults\n";
    return;
  }
  agentsPrintKV(w, rows);
}

void runConfigGet(Run& r) {
  auto raw = r.client().GetJSON(agentDataAgentPath(agentsNoun(r), {"config"}));
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderConfig(w, raw); });
}

// The current requests and limits, read strictly: the block sent back
// replaces the whole one on the service, so a block that cannot be read must
// stop the change rather than wipe what is there. Absent or null levels read
// as empty.
void currentResources(const json::Raw& answer, std::map<std::string, std::string>& requests,
                      std::map<std::string, std::string>& limits) {
  // Builds a handler bound to one destination map. Every member value must decode as a string, and
  // a failure names the block and quoted key, e.g. agentsResources.limits with the key "cpu".
  auto strictMap = [](std::map<std::string, std::string>& dst, const char* block) {
    return [&dst, block](const json::Raw& v, const std::string&) {
      for (auto& [k, val] : json::objectMembers(v)) {
        dst[k] =
            api::decode::toString(val, strf("agentsResources.%s[%s]", block, goQuote(k).c_str()));
      }
    };
  };
  // Descends config, then resources, then requests and limits. Anything that does not decode
  // throws, and the caller stops the change.
  api::decode::object(answer, "configAnswer",
                      {{"config", [&](const json::Raw& cfg, const std::string&) {
                          api::decode::object(
                              cfg, "agentsCompute",
                              {{"resources", [&](const json::Raw& res, const std::string&) {
                                  api::decode::object(
                                      res, "agentsResources",
                                      {{"requests", strictMap(requests, "requests")},
                                       {"limits", strictMap(limits, "limits")}});
                                }}});
                        }}});
}

// Builds a PATCH body holding only the named flags. Scaling values go in their own map; resources,
// size and timeout are added as top-level keys.
void runConfigSet(Run& r) {
  json::MapBuilder scaling;
  // r.changed counts a flag given with 0, so --max-scale 0 is sent and means unbounded.
  if (r.changed("concurrency")) scaling.set("container_concurrency", r.integer("concurrency"));
  if (r.changed("max-scale")) scaling.set("max_scale", r.integer("max-scale"));
  if (r.changed("min-scale")) scaling.set("min_scale", r.integer("min-scale"));
  bool resourceFlag = r.changed("cpu") || r.changed("memory") || r.changed("cpu-limit") ||
                      r.changed("memory-limit");
  // Checked before any request, so a conflicting command line costs no network call.
  if (r.changed("size") && resourceFlag) {
    throw Error(
        "--size sets CPU and memory together; do not pass --cpu, --memory, --cpu-limit or "
        "--memory-limit alongside it.\nRun 'quorvel platform limits' to see what each size "
        "resolves to");
  }
  // Refuses an empty PATCH before anything is read or sent.
  if (scaling.empty() && !resourceFlag && !r.changed("size") && !r.changed("timeout")) {
    throw Error(
        "nothing to set: pass at least one of --size, --min-scale, --max-scale, --concurrency, "
        "--timeout, --cpu, --memory, --cpu-limit, --memory-limit");
  }

  api::Client& client = r.client();
  const std::string path = agentDataAgentPath(agentsNoun(r), {"config"});
  json::MapBuilder body;
  // Resources are a read-modify-write. The current block is fetched only when a resource flag is
  // named, so other changes do not read it first.
  if (resourceFlag) {
    std::map<std::string, std::string> requests, limits;
    try {
      currentResources(client.GetJSON(path), requests, limits);
    } catch (const Error& e) {
      throw wrapError("reading the current resource envelope before changing it: ", e);
    } catch (const std::exception& e) {
      throw Error(std::string("reading the current resource envelope before changing it: ") +
                  e.what());
    }
    // Edits one entry of a block. An empty value erases it; any other value replaces it. For
    // example, --cpu 500m sets requests.cpu and --memory-limit "" removes limits.memory.
    auto apply = [&](const char* flag, std::map<std::string, std::string>& block,
                     const char* name) {
      if (!r.changed(flag)) return;
      const std::string& v = r.str(flag);
      if (v.empty()) {
        block.erase(name);
      } else {
        block[name] = v;
      }
    };
    apply("cpu", requests, "cpu");
    apply("memory", requests, "memory");
    apply("cpu-limit", limits, "cpu");
    apply("memory-limit", limits, "memory");
    json::MapBuilder res;
    auto asValue = [](const std::map<std::string, std::string>& m) {
      return json::Value::stringMap({m.begin(), m.end()});
    };
    // An emptied block is left out, so removing every limit sends no limits key.
    if (!limits.empty()) res.set("limits", asValue(limits));
    if (!requests.empty()) res.set("requests", asValue(requests));
    // resources is always sent once a resource flag is named, even if both blocks ended up empty.
    body.set("resources", res.build());
  }
  if (!scaling.empty()) body.set("scaling", scaling.build());
  if (r.changed("size")) body.set("size", r.str("size"));
  if (r.changed("timeout")) body.set("timeout_seconds", r.integer("timeout"));

  // The reply is rendered with the same view as config get.
  auto raw = client.PatchJSON(path, body.build());
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderConfig(w, raw); });
}

// Attaches the config group with get and set, each taking exactly the agent name.
void registerConfigGroup(cli::Command& agents) {
  auto& config = group(
      agents, "config", "Read and set an agent's scaling, resources, and request timeout",
      "Read and set the compute configuration every new revision of an agent is built\n"
      "with: scaling bounds, per-instance concurrency, the request time budget, a named\n"
      "instance size, and CPU and memory requests and limits. Each change makes the\n"
      "platform roll a new revision.");
  declare(config, {.use = "get <name>",
                   .shortHelp = "Show an agent's compute configuration",
                   .args = cli::ArgRule::exactly(1),
                   .run = runConfigGet});
  declare(
      config,
      {.use = "set <name>",
       .shortHelp = "Set an agent's scaling, resources, or request timeout",
       .args = cli::ArgRule::exactly(1),
       .run = runConfigSet,
       .longHelp =
           "Set an agent's scaling, resources, or request timeout. Only the flags you name\n"
           "are sent; a flag given with 0 or an empty value counts as named.\n"
           "\n"
           "A request that carries resources replaces the whole resources block on the\n"
           "service, so the current block is read first and sent back with only the named\n"
           "entries changed (an empty value removes that entry). --size sets CPU and memory\n"
           "together and cannot be combined with the resource flags.\n"
           "\n"
           "Each change makes the platform roll a new revision.",
       .flags = [](cli::FlagSet& f) {
         f.addString(
             "size", 0, "",
             "named instance size - small, medium, large or xlarge (see: quorvel platform limits)");
         // Every integer flag defaults to 0, so it is r.changed, not the value, that decides
         // whether it is sent.
         f.addInt("min-scale", 0, 0,
                  "minimum running instances; 0 lets the agent scale to zero when idle");
         f.addInt("max-scale", 0, 0, "maximum running instances; 0 means unbounded");
         f.addInt("concurrency", 0, 0,
                  "concurrent requests one instance handles; 0 means the platform default");
         f.addInt("timeout", 0, 0, "per-request time budget in seconds");
         f.addString("cpu", 0, "", "CPU request per instance, e.g. 500m (empty removes it)");
         f.addString("memory", 0, "", "memory request per instance, e.g. 1Gi (empty removes it)");
         f.addString("cpu-limit", 0, "", "CPU limit per instance, e.g. 1 (empty removes it)");
         f.addString("memory-limit", 0, "",
                     "memory limit per instance, e.g. 2Gi (empty removes it)");
       }});
}

// ---- Plain environment ----------------------------------------------------------

void agentsRenderEnv(std::ostream& w, const json::Raw& raw) {
  // An empty or absent env map prints a message rather than an empty table.
  auto env = decodeSummary(raw).stringMap("env");
  if (env.empty()) {
    w << "no environment variables\n";
    return;
  }
  output::renderTable(w, json::Value::stringMap(env));
}

void runEnvGet(Run& r) {
  auto raw = r.client().GetJSON(agentDataAgentPath(agentsNoun(r), {"env"}));
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderEnv(w, raw); });
}

void runEnvSet(Run& r) {
  // Every argument after the agent name is a KEY=VALUE pair, parsed by kvPairs.
  std::vector<std::string> pairArgs(r.args().begin() + 1, r.args().end());
  auto pairs = kvPairs(pairArgs);
  const auto& remove = r.list("remove");
  // At least one pair or --remove is required, so an empty PATCH is never sent.
  if (pairs.empty() && remove.empty()) {
    throw Error("nothing to do: pass KEY=VALUE pairs to set, --remove KEY to unset, or both");
  }
  json::MapBuilder body;
  // Only non-empty parts are sent; the service merges them, leaving unnamed variables as they are.
  if (!remove.empty()) body.set("remove", json::Value::strings(remove));
  if (!pairs.empty()) body.set("set", json::Value::stringMap({pairs.begin(), pairs.end()}));

  // The reply is rendered like env get, showing the environment after the change.
  auto raw = r.client().PatchJSON(agentDataAgentPath(agentsNoun(r), {"env"}), body.build());
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderEnv(w, raw); });
}

// Attaches the env group with get and set. set accepts the name plus any number of pairs.
void registerEnvGroup(cli::Command& agents) {
  auto& env = group(agents, "env", "Read and set an agent's plain environment variables",
                    "Read and set an agent's plain, readable environment variables (secrets are\n"
                    "'quorvel secrets set'). Each change makes the platform roll a new revision.");
  declare(env, {.use = "get <name>",
                .shortHelp = "Show an agent's plain environment variables",
                .args = cli::ArgRule::exactly(1),
                .run = runEnvGet});
  declare(env,
          {.use = "set <name> KEY=VALUE [KEY=VALUE...]",
           .shortHelp = "Set or remove an agent's plain environment variables",
           .args = cli::ArgRule::atLeast(1),
           .run = runEnvSet,
           .longHelp =
               "Set or remove an agent's plain environment variables.\n"
               "\n"
               "The update is a merge: variables you do not name keep their values. Four\n"
               "platform variables may be overridden (MODEL_BASE_URL, CHAT_MODEL, EMBED_MODEL,\n"
               "EMBED_BASE_URL); the platform's own credential, address and identity variables\n"
               "are refused by the service, with an error naming each one.\n"
               "\n"
               "Each change makes the platform roll a new revision.",
           .flags = [](cli::FlagSet& f) {
             f.addStringList("remove", 0, "environment variable to unset, repeatable");
           }});
}

}  // namespace

// Builds the agents group, then attaches the lifecycle commands and the config and env subgroups
// to it. Each command is keyed by the agent name as its first argument.
void registerAgents(cli::Command& root) {
  auto& agents = agentsGroup(root);
  declare(agents,
          {.use = "redeploy <name>",
           .shortHelp = "Rebuild an agent from the source the platform already has",
           .args = cli::ArgRule::exactly(1),
           .run = runRedeploy,
           .longHelp =
               "Rebuild an agent from the source the platform already holds for it.\n"
               "\n"
               "The build runs asynchronously: the answer's build_id is the handle for it, and\n"
               "'quorvel status <name>' is where you see it finish. An agent that was never\n"
               "deployed has no stored source, and the service says so."});
  declare(agents,
          {.use = "set-traffic <name> <revision>=<percent> [<revision>=<percent>...]",
           .shortHelp = "Pin which revisions serve an agent's traffic (the rollback control)",
           .args = cli::ArgRule::atLeast(2),
           .run = runSetTraffic,
           .longHelp =
               "Pin which revisions serve an agent's traffic: the rollback control.\n"
               "\n"
               "Each target is REVISION=PERCENT; write latest (or @latest) as the revision to\n"
               "follow the newest one. The percentages must sum to 100, and the split replaces\n"
               "the whole previous split. 'quorvel agents revisions <name>' lists the revisions."});
  registerConfigGroup(agents);
  registerEnvGroup(agents);
  declare(agents,
          {.use = "revisions <name>",
           .shortHelp = "List an agent's revisions and the traffic each one serves",
           .args = cli::ArgRule::exactly(1),
           .run = runRevisions,
           .longHelp =
               "List an agent's revisions, newest first, with the share of traffic each one\n"
               "serves and its running replicas.\n"
               "\n"
               "A revision with no traffic and no replicas is the normal resting state on a\n"
               "platform that scales to zero."});
  declare(agents,
          {.use = "spec <name>",
           .shortHelp = "Show the live service spec an agent is running as, in YAML",
           .args = cli::ArgRule::exactly(1),
           .run = runSpec,
           .longHelp =
               "Show the live service spec an agent is running as, in YAML.\n"
               "\n"
               "The service sanitizes that spec first: bookkeeping fields are stripped and the\n"
               "values of credential-like names are redacted."});
  declare(agents,
          {.use = "metrics <name>",
           .shortHelp = "Show an agent's live runtime signals (instances, replicas, readiness)",
           .args = cli::ArgRule::exactly(1),
           .run = runMetrics,
           .longHelp =
               "Show an agent's live runtime signals: instances, replicas per revision and\n"
               "readiness.\n"
               "\n"
               "The counts are live, read at the moment you ask, not a time series."});
  // The secrets group has no long help of its own; its only command lists key names.
  auto& secrets =
      group(agents, "secrets", "Read which secret keys an agent has configured (never their values)");
  declare(secrets,
          {.use = "get <name>",
           .shortHelp = "List the secret KEY NAMES configured for an agent (never their values)",
           .args = cli::ArgRule::exactly(1),
           .run = runSecretsGet});
}

}  // namespace quorvel::cmd
