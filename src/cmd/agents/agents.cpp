// The `agents` group and its lifecycle, compute-configuration and plain
// environment commands, plus the value helpers the families under it share.
#include "cmd/agents/agents.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/agents/agent_data.h"
#include "cmd/projectscope.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

// ---- Shared helpers --------------------------------------------------------

void agentsPrintKV(std::ostream& w, const std::vector<AgentsKV>& rows) {
  if (rows.empty()) return;
  {
    output::TabWriter tw(w);
    for (const auto& r : rows) tw.row({r.label, r.value});
    tw.flush();
  }
  if (!w) throw Error("writing the listing to standard output failed");
}

bool agentsOnOff(const std::string& flag, const std::string& value) {
  std::string v = asciiLower(trimSpace(value));
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "off" || v == "no" || v == "false") return false;
  throw Error(strf("--%s must be on or off, not %s", flag.c_str(), goQuote(value).c_str()));
}

namespace {

// A double as its shortest exact decimal form, never with an exponent; a
// whole number as its integer digits.
std::string numberText(double d) {
  if (!std::isfinite(d)) return "-";  // JSON cannot carry these; never crash on one
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
    return std::to_string(static_cast<int64_t>(d));
  }
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (res.ec != std::errc()) return strf("%f", d);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string agentsScalar(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "-";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return numberText(v.get<double>());
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::array: {
      std::vector<std::string> parts;
      for (const auto& e : v) parts.push_back(agentsScalar(e));
      return joinStrings(parts, ",");
    }
    case nlohmann::json::value_t::object:
      return json::writeGeneric(v);
    default:
      return "-";
  }
}

cli::Command& agentsGroup(cli::Command& root) {
  if (auto* g = root.findChild("agents")) return *g;
  auto& g = root.add("agents", "Inspect and manage deployed agents");
  g.longHelp =
      "Inspect and manage agents that are already deployed.\n"
      "\n"
      "The everyday verbs keep their top-level names (deploy, list, status, invoke,\n"
      "logs, delete); this group carries the rest of an agent's lifecycle: rollouts and\n"
      "traffic, revisions, the live spec and metrics, compute configuration, plain\n"
      "environment, sessions, files, memory, knowledge and guardrails.\n"
      "\n"
      "These routes name the project in the query the client adds, so --project,\n"
      "$VYR_PROJECT and the saved default apply as for every command, and so does\n"
      "the usual API address resolution (--api, $VYR_API, 'quorvel config set-api').";
  return g;
}

namespace {

// Each field's own decoding failure leaves that field empty: answers are read
// for display, and a malformed member must not hide the rest.
void looseObject(const json::Raw& raw, const std::vector<api::decode::Field>& fields) {
  std::vector<api::decode::Field> wrapped;
  wrapped.reserve(fields.size());
  for (const auto& f : fields) {
    auto set = f.set;
    wrapped.push_back({f.key, [set](const json::Raw& v, const std::string& where) {
                         try {
                           set(v, where);
                         } catch (const std::exception&) {
                         }
                       }});
  }
  try {
    api::decode::object(raw, "answer", wrapped);
  } catch (const std::exception&) {
  }
}

std::string looseString(const json::Raw& v) {
  try {
    return api::decode::toString(v, "value");
  } catch (const std::exception&) {
    return "";
  }
}

int64_t looseInt(const json::Raw& v) {
  try {
    return api::decode::toInt(v, "value");
  } catch (const std::exception&) {
    return 0;
  }
}

bool looseBool(const json::Raw& v) {
  try {
    return api::decode::toBool(v, "value");
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<int64_t> looseOptInt(const json::Raw& v) {
  if (api::decode::isNull(v)) return std::nullopt;
  try {
    return api::decode::toInt(v, "value");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<json::Raw> looseArray(const json::Raw& v) {
  try {
    return api::decode::toArray(v, "value");
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::pair<std::string, std::string>> looseStringMap(const json::Raw& v) {
  std::vector<std::pair<std::string, std::string>> out;
  try {
    for (auto& [k, raw] : json::objectMembers(v)) {
      try {
        out.emplace_back(k, api::decode::toString(raw, "value"));
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return out;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

// ---- Traffic targets --------------------------------------------------------

// A decimal 64-bit integer with an optional sign, nothing else.
std::optional<int64_t> parseInt64(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    i++;
  }
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); k++) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  uint64_t mag = 0;
  auto res = std::from_chars(s.data() + i, s.data() + s.size(), mag);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (neg) {
    if (mag > kMax + 1) return std::nullopt;
    return mag == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  }
  if (mag > kMax) return std::nullopt;
  return static_cast<int64_t>(mag);
}

}  // namespace

json::Value TrafficTarget::toValue() const {
  json::RecordBuilder b;
  b.omitEmpty("revision_name", revisionName);
  if (latestRevision) b.always("latest_revision", *latestRevision);
  b.always("percent", percent);
  return b.build();
}

std::vector<TrafficTarget> agentsParseTraffic(const std::vector<std::string>& args) {
  std::vector<TrafficTarget> out;
  for (const auto& arg : args) {
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw Error(
          strf("invalid traffic target %s: write REVISION=PERCENT, e.g. "
               "research-buddy-00002=100, or %s=100 for the newest revision",
               goQuote(arg).c_str(), "latest"));
    }
    std::string rev = arg.substr(0, eq);
    std::string pctText = arg.substr(eq + 1);
    std::string p = trimSpace(pctText);
    if (!p.empty() && p.back() == '%') p.pop_back();
    auto pct = parseInt64(p);
    if (!pct) {
      throw Error(strf("invalid percent in %s: %s is not a whole number", goQuote(arg).c_str(),
                       goQuote(pctText).c_str()));
    }
    TrafficTarget t;
    if (rev == "latest" || rev == "@latest") {
      t.latestRevision = true;
    } else {
      t.revisionName = rev;
    }
    t.percent = *pct;
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

std::string agentsNoun(const cli::Invocation& inv) { return inv.args().at(0); }

// ---- Renderers --------------------------------------------------------------

void agentsRenderTraffic(const json::Raw& raw) {
  std::vector<json::Raw> items;
  looseObject(raw, {{"traffic", [&](const json::Raw& v, const std::string&) {
                       items = api::decode::toArray(v, "traffic");
                     }}});
  output::renderRows(
      std::cout, items, "no traffic targets",
      [](const json::Raw& item) {
        std::string name;
        bool latest = false;
        int64_t pct = 0;
        looseObject(item, {{"revision_name",
                            [&](const json::Raw& v, const std::string&) { name = looseString(v); }},
                           {"latest_revision",
                            [&](const json::Raw& v, const std::string&) { latest = looseBool(v); }},
                           {"percent",
                            [&](const json::Raw& v, const std::string&) { pct = looseInt(v); }}});
        std::string rev = latest ? "latest" : output::orDash(name);
        return std::vector<std::string>{rev, std::to_string(pct) + "%"};
      },
      {"REVISION", "PERCENT"});
}

std::vector<std::string> revisionRow(const json::Raw& item) {
  std::string name, state;
  int64_t generation = 0, traffic = 0;
  bool ready = false;
  std::optional<int64_t> replicas;
  looseObject(
      item,
      {{"name", [&](const json::Raw& v, const std::string&) { name = looseString(v); }},
       {"generation", [&](const json::Raw& v, const std::string&) { generation = looseInt(v); }},
       {"traffic_percent", [&](const json::Raw& v, const std::string&) { traffic = looseInt(v); }},
       {"state", [&](const json::Raw& v, const std::string&) { state = looseString(v); }},
       {"ready", [&](const json::Raw& v, const std::string&) { ready = looseBool(v); }},
       {"replicas", [&](const json::Raw& v, const std::string&) { replicas = looseOptInt(v); }}});
  return {name, std::to_string(generation), std::to_string(traffic) + "%", yesNo(ready),
          replicas ? std::to_string(*replicas) : "-"};
}

void agentsRenderMetrics(const json::Raw& raw) {
  int64_t current = 0;
  std::vector<json::Raw> revisions;
  std::string state, reason, message, since, latestReady, note;
  bool ready = false;
  std::optional<int64_t> targetConcurrency;
  looseObject(
      raw,
      {{"instances",
        [&](const json::Raw& v, const std::string&) {
          looseObject(v, {{"current", [&](const json::Raw& c, const std::string&) {
                             current = looseInt(c);
                           }}});
        }},
       {"revisions", [&](const json::Raw& v, const std::string&) { revisions = looseArray(v); }},
       {"readiness",
        [&](const json::Raw& v, const std::string&) {
          looseObject(
              v,
              {{"state", [&](const json::Raw& x, const std::string&) { state = looseString(x); }},
               {"ready", [&](const json::Raw& x, const std::string&) { ready = looseBool(x); }},
               {"reason", [&](const json::Raw& x, const std::string&) { reason = looseString(x); }},
               {"message",
                [&](const json::Raw& x, const std::string&) { message = looseString(x); }},
               {"last_transition_time",
                [&](const json::Raw& x, const std::string&) { since = looseString(x); }}});
        }},
       {"latest_ready_revision",
        [&](const json::Raw& v, const std::string&) { latestReady = looseString(v); }},
       {"target_concurrency",
        [&](const json::Raw& v, const std::string&) { targetConcurrency = looseOptInt(v); }},
       {"note", [&](const json::Raw& v, const std::string&) { note = looseString(v); }}});

  std::vector<AgentsKV> rows;
  rows.push_back({"state", output::orDash(state)});
  rows.push_back({"ready", yesNo(ready)});
  if (!reason.empty()) rows.push_back({"reason", reason});
  if (!message.empty()) rows.push_back({"message", message});
  if (!since.empty()) rows.push_back({"ready_since", since});
  rows.push_back({"instances", std::to_string(current)});
  if (!latestReady.empty()) rows.push_back({"latest_ready_revision", latestReady});
  rows.push_back({"target_concurrency",
                  targetConcurrency ? std::to_string(*targetConcurrency) : "platform default"});
  agentsPrintKV(std::cout, rows);
  std::cout << "\n";
  output::renderRows(
      std::cout, revisions, "no revisions are running",
      [](const json::Raw& item) {
        std::string name;
        int64_t replicas = 0;
        bool latestReady = false, latestCreated = false;
        looseObject(
            item,
            {{"name", [&](const json::Raw& v, const std::string&) { name = looseString(v); }},
             {"replicas", [&](const json::Raw& v, const std::string&) { replicas = looseInt(v); }},
             {"latest_ready",
              [&](const json::Raw& v, const std::string&) { latestReady = looseBool(v); }},
             {"latest_created",
              [&](const json::Raw& v, const std::string&) { latestCreated = looseBool(v); }}});
        return std::vector<std::string>{name, std::to_string(replicas), yesNo(latestReady),
                                        yesNo(latestCreated)};
      },
      {"REVISION", "REPLICAS", "LATEST_READY", "LATEST_CREATED"});
  if (!note.empty()) std::cout << "\n" << note << "\n";
}

// ---- Lifecycle commands -------------------------------------------------------

void runRedeploy(cli::Invocation& inv) {
  auto client = newClient();
  auto raw = client->PostJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"redeploy"}));
  output::outputObject(raw);
}

void runSetTraffic(cli::Invocation& inv) {
  std::vector<std::string> targetArgs(inv.args().begin() + 1, inv.args().end());
  auto targets = agentsParseTraffic(targetArgs);
  std::vector<json::Value> items;
  for (const auto& t : targets) items.push_back(t.toValue());
  auto body = json::RecordBuilder().always("traffic", json::Value::array(items)).build();
  auto client = newClient();
  auto raw =
      client->PostJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"set-traffic"}), body);
  output::output(json::Value(raw), [&] { agentsRenderTraffic(raw); });
}

void runRevisions(cli::Invocation& inv) {
  auto client = newClient();
  auto items = client->ListJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"revisions"}),
                                "revisions");
  output::outputRows(items, "no revisions - this agent has not been deployed yet",
                     {"NAME", "GENERATION", "TRAFFIC", "READY", "REPLICAS"}, revisionRow);
}

void runSpec(cli::Invocation& inv) {
  auto client = newClient();
  auto raw = client->GetJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"spec"}));
  output::output(json::Value(raw), [&] {
    std::string yaml;
    looseObject(raw,
                {{"yaml", [&](const json::Raw& v, const std::string&) { yaml = looseString(v); }}});
    if (!trimSpace(yaml).empty()) {
      while (!yaml.empty() && yaml.back() == '\n') yaml.pop_back();
      std::cout << yaml << "\n";
    } else {
      std::cout << output::compactJSON(raw.bytes) << "\n";
    }
  });
}

void runMetrics(cli::Invocation& inv) {
  auto client = newClient();
  auto raw = client->GetJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"metrics"}));
  output::output(json::Value(raw), [&] { agentsRenderMetrics(raw); });
}

void runSecretsGet(cli::Invocation& inv) {
  auto client = newClient();
  auto raw = client->GetJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"secrets"}));
  output::output(json::Value(raw), [&] {
    std::vector<json::Value> keys;
    looseObject(raw, {{"keys", [&](const json::Raw& v, const std::string&) {
                         for (const auto& k : looseArray(v)) keys.emplace_back(looseString(k));
                       }}});
    if (keys.empty()) {
      std::cout << "no secrets configured\n";
      return;
    }
    output::renderTable(json::Value::array(keys));
  });
}

// ---- Compute configuration ------------------------------------------------------

// A resource map in display order: cpu, memory, then the rest bytewise.
std::vector<std::pair<std::string, std::string>> resourceOrder(
    const std::map<std::string, std::string>& m) {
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

void agentsRenderConfig(const json::Raw& raw) {
  std::optional<int64_t> minScale, maxScale, concurrency, timeout;
  bool hasResources = false;
  std::map<std::string, std::string> requests, limits;
  auto intField = [](std::optional<int64_t>& dst) {
    return [&dst](const json::Raw& v, const std::string&) { dst = looseOptInt(v); };
  };
  auto mapField = [](std::map<std::string, std::string>& dst) {
    return [&dst](const json::Raw& v, const std::string&) {
      for (auto& [k, val] : looseStringMap(v)) dst[k] = val;
    };
  };
  looseObject(raw, {{"config", [&](const json::Raw& cfg, const std::string&) {
                       looseObject(cfg,
                                   {{"min_scale", intField(minScale)},
                                    {"max_scale", intField(maxScale)},
                                    {"container_concurrency", intField(concurrency)},
                                    {"timeout_seconds", intField(timeout)},
                                    {"resources", [&](const json::Raw& res, const std::string&) {
                                       if (api::decode::isNull(res)) return;
                                       hasResources = true;
                                       looseObject(res, {{"requests", mapField(requests)},
                                                         {"limits", mapField(limits)}});
                                     }}});
                     }}});
  std::vector<AgentsKV> rows;
  if (minScale) rows.push_back({"min_scale", std::to_string(*minScale)});
  if (maxScale) {
    rows.push_back(
        {"max_scale", std::to_string(*maxScale) + (*maxScale == 0 ? " (unbounded)" : "")});
  }
  if (concurrency) {
    rows.push_back({"container_concurrency", std::to_string(*concurrency) +
                                                 (*concurrency == 0 ? " (platform default)" : "")});
  }
  if (timeout) rows.push_back({"timeout_seconds", std::to_string(*timeout)});
  if (hasResources) {
    for (auto& [k, v] : resourceOrder(requests)) rows.push_back({"requests." + k, v});
    for (auto& [k, v] : resourceOrder(limits)) rows.push_back({"limits." + k, v});
  }
  if (rows.empty()) {
    std::cout << "no compute overrides - this agent runs on the platform defaults\n";
    return;
  }
  agentsPrintKV(std::cout, rows);
}

void runConfigGet(cli::Invocation& inv) {
  auto client = newClient();
  auto raw = client->GetJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"config"}));
  output::output(json::Value(raw), [&] { agentsRenderConfig(raw); });
}

json::Value mapObject(std::vector<std::pair<std::string, json::Value>> entries) {
  std::vector<json::Member> members;
  for (auto& [k, v] : entries) {
    members.push_back({k, std::make_shared<const json::Value>(std::move(v)), false});
  }
  return json::Value::object(json::ObjectKind::Map, std::move(members));
}

// The current requests and limits, read strictly: the block sent back
// replaces the whole one on the service, so a block that cannot be read must
// stop the change rather than wipe what is there. Absent or null levels read
// as empty.
void currentResources(const json::Raw& answer, std::map<std::string, std::string>& requests,
                      std::map<std::string, std::string>& limits) {
  auto strictMap = [](std::map<std::string, std::string>& dst, const char* block) {
    return [&dst, block](const json::Raw& v, const std::string&) {
      for (auto& [k, val] : json::objectMembers(v)) {
        dst[k] =
            api::decode::toString(val, strf("agentsResources.%s[%s]", block, goQuote(k).c_str()));
      }
    };
  };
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

void runConfigSet(cli::Invocation& inv) {
  std::vector<std::pair<std::string, json::Value>> scaling;
  if (inv.changed("concurrency"))
    scaling.emplace_back("container_concurrency", inv.integer("concurrency"));
  if (inv.changed("max-scale")) scaling.emplace_back("max_scale", inv.integer("max-scale"));
  if (inv.changed("min-scale")) scaling.emplace_back("min_scale", inv.integer("min-scale"));
  bool resourceFlag = inv.changed("cpu") || inv.changed("memory") || inv.changed("cpu-limit") ||
                      inv.changed("memory-limit");
  if (inv.changed("size") && resourceFlag) {
    throw Error(
        "--size sets CPU and memory together; do not pass --cpu, --memory, --cpu-limit or "
        "--memory-limit alongside it.\nRun 'quorvel platform limits' to see what each size "
        "resolves to");
  }
  if (scaling.empty() && !resourceFlag && !inv.changed("size") && !inv.changed("timeout")) {
    throw Error(
        "nothing to set: pass at least one of --size, --min-scale, --max-scale, --concurrency, "
        "--timeout, --cpu, --memory, --cpu-limit, --memory-limit");
  }

  auto client = newClient();
  const std::string path = agentDataAgentPath(agentsNoun(inv), {"config"});
  std::vector<std::pair<std::string, json::Value>> body;
  if (resourceFlag) {
    std::map<std::string, std::string> requests, limits;
    try {
      currentResources(client->GetJSON(api::Context{}, path), requests, limits);
    } catch (const Error& e) {
      throw wrapError("reading the current resource envelope before changing it: ", e);
    } catch (const std::exception& e) {
      throw Error(std::string("reading the current resource envelope before changing it: ") +
                  e.what());
    }
    auto apply = [&](const char* flag, std::map<std::string, std::string>& block,
                     const char* name) {
      if (!inv.changed(flag)) return;
      const std::string& v = inv.str(flag);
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
    std::vector<std::pair<std::string, json::Value>> res;
    auto asValue = [](const std::map<std::string, std::string>& m) {
      return json::Value::stringMap({m.begin(), m.end()});
    };
    if (!limits.empty()) res.emplace_back("limits", asValue(limits));
    if (!requests.empty()) res.emplace_back("requests", asValue(requests));
    body.emplace_back("resources", mapObject(std::move(res)));
  }
  if (!scaling.empty()) body.emplace_back("scaling", mapObject(std::move(scaling)));
  if (inv.changed("size")) body.emplace_back("size", inv.str("size"));
  if (inv.changed("timeout")) body.emplace_back("timeout_seconds", inv.integer("timeout"));

  auto raw = client->PatchJSON(api::Context{}, path, mapObject(std::move(body)));
  output::output(json::Value(raw), [&] { agentsRenderConfig(raw); });
}

void registerConfigGroup(cli::Command& agents) {
  auto& config =
      agents.add("config", "Read and set an agent's scaling, resources, and request timeout",
                 cli::ArgRule::none());
  config.longHelp =
      "Read and set the compute configuration every new revision of an agent is built\n"
      "with: scaling bounds, per-instance concurrency, the request time budget, a named\n"
      "instance size, and CPU and memory requests and limits. Each change makes the\n"
      "platform roll a new revision.";
  config.add("get <name>", "Show an agent's compute configuration", cli::ArgRule::exactly(1),
             runConfigGet);
  auto& set = config.add("set <name>", "Set an agent's scaling, resources, or request timeout",
                         cli::ArgRule::exactly(1), runConfigSet);
  set.longHelp =
      "Set an agent's scaling, resources, or request timeout. Only the flags you name\n"
      "are sent; a flag given with 0 or an empty value counts as named.\n"
      "\n"
      "A request that carries resources replaces the whole resources block on the\n"
      "service, so the current block is read first and sent back with only the named\n"
      "entries changed (an empty value removes that entry). --size sets CPU and memory\n"
      "together and cannot be combined with the resource flags.\n"
      "\n"
      "Each change makes the platform roll a new revision.";
  auto& f = set.flags();
  f.addString(
      "size", 0, "",
      "named instance size - small, medium, large or xlarge (see: quorvel platform limits)");
  f.addInt("min-scale", 0, 0,
           "minimum running instances; 0 lets the agent scale to zero when idle");
  f.addInt("max-scale", 0, 0, "maximum running instances; 0 means unbounded");
  f.addInt("concurrency", 0, 0,
           "concurrent requests one instance handles; 0 means the platform default");
  f.addInt("timeout", 0, 0, "per-request time budget in seconds");
  f.addString("cpu", 0, "", "CPU request per instance, e.g. 500m (empty removes it)");
  f.addString("memory", 0, "", "memory request per instance, e.g. 1Gi (empty removes it)");
  f.addString("cpu-limit", 0, "", "CPU limit per instance, e.g. 1 (empty removes it)");
  f.addString("memory-limit", 0, "", "memory limit per instance, e.g. 2Gi (empty removes it)");
}

// ---- Plain environment ----------------------------------------------------------

void agentsRenderEnv(const json::Raw& raw) {
  std::vector<std::pair<std::string, std::string>> env;
  looseObject(raw,
              {{"env", [&](const json::Raw& v, const std::string&) { env = looseStringMap(v); }}});
  if (env.empty()) {
    std::cout << "no environment variables\n";
    return;
  }
  output::renderTable(json::Value::stringMap(env));
}

void runEnvGet(cli::Invocation& inv) {
  auto client = newClient();
  auto raw = client->GetJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"env"}));
  output::output(json::Value(raw), [&] { agentsRenderEnv(raw); });
}

void runEnvSet(cli::Invocation& inv) {
  std::vector<std::string> pairArgs(inv.args().begin() + 1, inv.args().end());
  auto pairs = output::kvPairs(pairArgs);
  const auto& remove = inv.list("remove");
  if (pairs.empty() && remove.empty()) {
    throw Error("nothing to do: pass KEY=VALUE pairs to set, --remove KEY to unset, or both");
  }
  std::vector<std::pair<std::string, json::Value>> body;
  if (!remove.empty()) {
    std::vector<json::Value> names(remove.begin(), remove.end());
    body.emplace_back("remove", json::Value::array(std::move(names)));
  }
  if (!pairs.empty())
    body.emplace_back("set", json::Value::stringMap({pairs.begin(), pairs.end()}));

  auto client = newClient();
  auto raw = client->PatchJSON(api::Context{}, agentDataAgentPath(agentsNoun(inv), {"env"}),
                               mapObject(std::move(body)));
  output::output(json::Value(raw), [&] { agentsRenderEnv(raw); });
}

void registerEnvGroup(cli::Command& agents) {
  auto& env = agents.add("env", "Read and set an agent's plain environment variables",
                         cli::ArgRule::none());
  env.longHelp =
      "Read and set an agent's plain, readable environment variables (secrets are\n"
      "'quorvel secrets set'). Each change makes the platform roll a new revision.";
  env.add("get <name>", "Show an agent's plain environment variables", cli::ArgRule::exactly(1),
          runEnvGet);
  auto& set = env.add("set <name> KEY=VALUE [KEY=VALUE...]",
                      "Set or remove an agent's plain environment variables",
                      cli::ArgRule::atLeast(1), runEnvSet);
  set.longHelp =
      "Set or remove an agent's plain environment variables.\n"
      "\n"
      "The update is a merge: variables you do not name keep their values. Four\n"
      "platform variables may be overridden (MODEL_BASE_URL, CHAT_MODEL, EMBED_MODEL,\n"
      "EMBED_BASE_URL); the platform's own credential, address and identity variables\n"
      "are refused by the service, with an error naming each one.\n"
      "\n"
      "Each change makes the platform roll a new revision.";
  set.flags().addStringList("remove", 0, "environment variable to unset, repeatable");
}

}  // namespace

void registerAgents(cli::Command& root) {
  auto& agents = agentsGroup(root);

  auto& redeploy =
      agents.add("redeploy <name>", "Rebuild an agent from the source the platform already has",
                 cli::ArgRule::exactly(1), runRedeploy);
  redeploy.longHelp =
      "Rebuild an agent from the source the platform already holds for it.\n"
      "\n"
      "The build runs asynchronously: the answer's build_id is the handle for it, and\n"
      "'quorvel status <name>' is where you see it finish. An agent that was never\n"
      "deployed has no stored source, and the service says so.";

  auto& traffic = agents.add("set-traffic <name> <revision>=<percent> [<revision>=<percent>...]",
                             "Pin which revisions serve an agent's traffic (the rollback control)",
                             cli::ArgRule::atLeast(2), runSetTraffic);
  traffic.longHelp =
      "Pin which revisions serve an agent's traffic: the rollback control.\n"
      "\n"
      "Each target is REVISION=PERCENT; write latest (or @latest) as the revision to\n"
      "follow the newest one. The percentages must sum to 100, and the split replaces\n"
      "the whole previous split. 'quorvel agents revisions <name>' lists the revisions.";

  registerConfigGroup(agents);
  registerEnvGroup(agents);

  auto& revisions =
      agents.add("revisions <name>", "List an agent's revisions and the traffic each one serves",
                 cli::ArgRule::exactly(1), runRevisions);
  revisions.longHelp =
      "List an agent's revisions, newest first, with the share of traffic each one\n"
      "serves and its running replicas.\n"
      "\n"
      "A revision with no traffic and no replicas is the normal resting state on a\n"
      "platform that scales to zero.";

  auto& spec =
      agents.add("spec <name>", "Show the live service spec an agent is running as, in YAML",
                 cli::ArgRule::exactly(1), runSpec);
  spec.longHelp =
      "Show the live service spec an agent is running as, in YAML.\n"
      "\n"
      "The service sanitizes that spec first: bookkeeping fields are stripped and the\n"
      "values of credential-like names are redacted.";

  auto& metrics = agents.add(
      "metrics <name>", "Show an agent's live runtime signals (instances, replicas, readiness)",
      cli::ArgRule::exactly(1), runMetrics);
  metrics.longHelp =
      "Show an agent's live runtime signals: instances, replicas per revision and\n"
      "readiness.\n"
      "\n"
      "The counts are live, read at the moment you ask, not a time series.";

  auto& secrets =
      agents.add("secrets", "Read which secret keys an agent has configured (never their values)",
                 cli::ArgRule::none());
  secrets.add("get <name>",
              "List the secret KEY NAMES configured for an agent (never their values)",
              cli::ArgRule::exactly(1), runSecretsGet);
}

}  // namespace quorvel::cmd
