/*
 * Prints a decoded policy answer for people: a key/value header, a table with one row per known
 * check, an optional tools section and the locked paths. guardRenderPolicy decodes the raw answer
 * once with guardDecodePolicy. It then reads the tree only through helpers built on guardLeaf,
 * which treat missing, null or wrongly typed members as absent, so a partial document still
 * prints. The exported formatters turn tier maps, key/value objects, list counts and lock lookups
 * into cell text. The stream state is checked once, at the end.
 */
#include "cmd/guard/policy_render.h"

#include <algorithm>

#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/columns.h"
#include "cmd/guard/policy_doc.h"
#include "cmd/guard/policy_edit.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// A present, non-null member of an object (nullptr otherwise).
const nlohmann::json* member(const nlohmann::json& obj, const std::vector<std::string>& path) {
  // Treating null as absent means an optional member set to null prints as if it were missing.
  const nlohmann::json* v = guardLeaf(obj, path);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

bool isTrue(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* v = guardLeaf(obj, {key});
  // Only a real JSON true counts; the text "true" or the number 1 read as false.
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string nonEmptyText(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* v = guardLeaf(obj, {key});
  // A missing or non-string member gives "", which callers treat as not set.
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// nullptr, a non-object and {} all give false, so sections with no members are skipped.
bool hasMembers(const nlohmann::json* v) { return v != nullptr && v->is_object() && !v->empty(); }

// ---- Detail renderers ----------------------------------------------------------

std::string structureDetail(const nlohmann::json& c) {
  std::vector<std::string> parts;
  if (const auto* max = member(c, {"max_chars"})) {
    parts.push_back("at most " + agentsScalar(*max) + " characters");
  }
  if (isTrue(c, "strip_invisible")) parts.push_back("invisible characters removed");
  return joinStrings(parts, ", ");
}

// The phrase count is always shown, "0 phrases" included. The pattern count appears only when
// there are patterns.
std::string denylistDetail(const nlohmann::json& c) {
  std::vector<std::string> parts = {guardCountDetail(c, "substrings", "phrase", "phrases")};
  if (!guardStringList(guardLeaf(c, {"patterns"})).empty()) {
    parts.push_back(guardCountDetail(c, "patterns", "pattern", "patterns"));
  }
  if (isTrue(c, "case_sensitive")) parts.push_back("case sensitive");
  return joinStrings(parts, ", ");
}

std::string allowlistDetail(const nlohmann::json& c) {
  return guardCountDetail(c, "patterns", "pattern", "patterns");
}

// The parts are joined with "; " because the entity lists are already space-separated. restore
// reads "response" as restored, and any other text as placeholders kept.
std::string piiDetail(const nlohmann::json& c) {
  std::vector<std::string> parts;
  auto entities = guardStringList(guardLeaf(c, {"entities"}));
  if (!entities.empty()) parts.push_back(joinStrings(entities, " "));
  auto allowed = guardStringList(guardLeaf(c, {"allow_entities"}));
  if (!allowed.empty()) parts.push_back("left alone: " + joinStrings(allowed, " "));
  std::string restore = nonEmptyText(c, "restore");
  if (!restore.empty()) {
    parts.push_back(restore == "response" ? "real values restored in the reply"
                                          : "placeholders kept in the reply");
  }
  return joinStrings(parts, "; ");
}

// Categories print as key=action pairs, in the tree's key order.
std::string semanticDetail(const nlohmann::json& c) {
  std::vector<std::string> parts;
  std::string profile = nonEmptyText(c, "profile");
  if (!profile.empty()) parts.push_back("profile " + profile);
  const nlohmann::json* cats = guardLeaf(c, {"categories"});
  if (hasMembers(cats)) parts.push_back(guardSortedPairs(*cats));
  std::string borderline = nonEmptyText(c, "on_controversial");
  if (!borderline.empty()) parts.push_back("borderline text: " + borderline);
  return joinStrings(parts, "; ");
}

using Detail = std::string (*)(const nlohmann::json&);

// A null detail renderer leaves the DETAIL cell empty for that check.
struct CheckRow {
  const char* direction;
  const char* check;
  Detail detail;
};

// This table fixes which rows print and in what order, whatever the document holds. The output
// side has no structure, allowlist or injection rows.
const CheckRow kCheckTable[] = {
    {"input", "structure", structureDetail},
    {"input", "denylist", denylistDetail},
    {"input", "allowlist", allowlistDetail},
    {"input", "secrets", nullptr},
    {"input", "pii", piiDetail},
    {"input", "injection", nullptr},
    {"input", "toxicity", nullptr},
    {"input", "semantic", semanticDetail},
    {"output", "pii", piiDetail},
    {"output", "secrets", nullptr},
    {"output", "denylist", denylistDetail},
    {"output", "toxicity", nullptr},
    {"output", "semantic", semanticDetail},
};

// Precedence: no check object gives inherit, then a non-null action wins, then a boolean enabled
// gives on or off, and anything else is inherit.
std::string actionCell(const nlohmann::json* c) {
  if (c == nullptr) return "inherit";
  if (const auto* a = member(*c, {"action"})) return agentsScalar(*a);
  const nlohmann::json* enabled = guardLeaf(*c, {"enabled"});
  if (enabled != nullptr && enabled->is_boolean()) return enabled->get<bool>() ? "on" : "off";
  return "inherit";
}

}  // namespace

// Known tiers come first in guardTiers order, skipping nulls, then any other keys, separated by
// two spaces. For example, {"semantic":1500,"pattern":5} prints pattern first, then semantic.
std::string guardTierMap(const nlohmann::json& object) {
  std::vector<std::string> parts;
  if (!object.is_object()) return "";
  const auto& tiers = guardTiers();
  for (const auto& tier : tiers) {
    auto it = object.find(tier);
    if (it != object.end() && !it->is_null()) parts.push_back(tier + "=" + agentsScalar(*it));
  }
  // The rest by name (the tree keeps keys sorted), so one answer always prints alike.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(tiers.begin(), tiers.end(), it.key()) != tiers.end()) continue;
    parts.push_back(it.key() + "=" + agentsScalar(it.value()));
  }
  return joinStrings(parts, "  ");
}

// The pairs are joined with single spaces, unlike guardTierMap's two.
std::string guardSortedPairs(const nlohmann::json& object) {
  std::vector<std::string> parts;
  if (!object.is_object()) return "";
  for (auto it = object.begin(); it != object.end(); ++it) {
    parts.push_back(it.key() + "=" + agentsScalar(it.value()));
  }
  return joinStrings(parts, " ");
}

// Only string elements are counted. For example, 0 gives "0 phrases", 1 gives "1 phrase" and 3
// gives "3 phrases".
std::string guardCountDetail(const nlohmann::json& check, const std::string& memberName,
                             const std::string& singular, const std::string& plural) {
  size_t n = guardStringList(guardLeaf(check, {memberName})).size();
  if (n == 1) return "1 " + singular;
  return std::to_string(n) + " " + plural;
}

bool guardLockedAt(const std::vector<std::string>& locked, const std::string& keyPath) {
  for (const auto& p : locked) {
    // Covers a lock on the check itself, or on anything beneath it, so "/input/pii/action" marks
    // the "/input/pii" row as locked.
    if (p == keyPath || startsWith(p, keyPath + "/")) return true;
    // A path covers everything beneath it, so a lock on a whole side (or on
    // "/") holds every check of it too; steps are compared whole.
    if (startsWith(p, "/") && p.size() < keyPath.size() && startsWith(keyPath, p) &&
        (p.back() == '/' || keyPath[p.size()] == '/')) {
      return true;
    }
  }
  return false;
}

void guardRenderPolicy(std::ostream& w, std::string_view raw, const std::string& scope) {
  // A non-object answer decodes to an empty policy, so every row then shows inherit.
  GuardPolicy d = guardDecodePolicy(raw);
  const nlohmann::json& p = d.policy;

  std::vector<AgentsKV> header;
  header.push_back({"scope", scope});
  const nlohmann::json* presetV = guardLeaf(p, {"preset"});
  // A missing preset prints as "-".
  std::string preset = presetV ? agentsScalar(*presetV) : "-";
  if (preset == "off") preset = "off (nothing is checked; no latency and no cost)";
  header.push_back({"preset", preset});
  if (const auto* mode = member(p, {"mode"})) {
    std::string m = agentsScalar(*mode);
    if (m == "monitor") m = "monitor (every check runs and is recorded; nothing is refused)";
    header.push_back({"mode", m});
  }
  if (!d.version.empty()) header.push_back({"version", d.version});
  if (!d.resolvedFrom.empty())
    header.push_back({"resolved from", joinStrings(d.resolvedFrom, " then ")});
  // Finding the message means refusal is an object, because guardLeaf only steps through objects.
  // The include lines print only alongside a message.
  if (const auto* msg = member(p, {"refusal", "message"})) {
    header.push_back({"refusal message", agentsScalar(*msg)});
    const nlohmann::json* refusal = guardLeaf(p, {"refusal"});
    std::vector<std::string> shows;
    if (isTrue(*refusal, "include_reason")) shows.push_back("the reason");
    if (isTrue(*refusal, "include_verdict_id")) shows.push_back("the verdict id");
    header.push_back(
        {"refusal also shows", shows.empty() ? "nothing else" : joinStrings(shows, " and ")});
  }
  // The fail and budget lines appear only when their objects have members.
  if (const auto* fail = guardLeaf(p, {"fail"}); hasMembers(fail)) {
    header.push_back({"when a check cannot run", guardTierMap(*fail)});
  }
  if (const auto* budget = guardLeaf(p, {"budget_ms"}); hasMembers(budget)) {
    header.push_back({"time budget (ms)", guardTierMap(*budget)});
  }
  if (const auto* days = member(p, {"logging", "retention_days"})) {
    header.push_back({"verdicts kept for", agentsScalar(*days) + " days"});
  }
  agentsPrintKV(w, header);
  w << "\n";

  {
    // The explicit flush emits the table before the block ends and the tools section is written.
    output::TabWriter tw(w);
    tw.row({"DIRECTION", "CHECK", "ACTION", "THRESHOLD", "LOCKED", "DETAIL"});
    for (const auto& row : kCheckTable) {
      const nlohmann::json* c = guardLeaf(p, {row.direction, row.check});
      // A check that is not an object is treated as absent, showing inherit and "-".
      if (c != nullptr && !c->is_object()) c = nullptr;
      std::string threshold = "-";
      if (c != nullptr) {
        if (const auto* t = member(*c, {"threshold"})) threshold = agentsScalar(*t);
      }
      std::string detail;
      if (c != nullptr && row.detail != nullptr) detail = row.detail(*c);
      // The path is built as "/<direction>/<check>", the same form as the locked entries.
      bool locked = guardLockedAt(d.locked, std::string("/") + row.direction + "/" + row.check);
      tw.row({row.direction, row.check, actionCell(c), threshold, yesNo(locked),
              output::orDash(detail)});
    }
    tw.flush();
  }

  // The tools section needs a non-empty object. "tool checks" reads yes only when enabled is
  // literally true.
  if (const auto* tools = guardLeaf(p, {"tools"}); hasMembers(tools)) {
    w << "\n";
    std::vector<AgentsKV> rows;
    rows.push_back({"tool checks", yesNo(isTrue(*tools, "enabled"))});
    if (const auto* args = guardLeaf(*tools, {"args"}); hasMembers(args)) {
      rows.push_back({"on tool arguments", guardSortedPairs(*args)});
    }
    if (const auto* results = guardLeaf(*tools, {"results"}); hasMembers(results)) {
      rows.push_back({"on tool results", guardSortedPairs(*results)});
    }
    if (const auto* perTool = guardLeaf(*tools, {"per_tool"}); hasMembers(perTool)) {
      // The tree keeps its members sorted by name, so the names come out sorted.
      std::vector<std::string> names;
      for (auto it = perTool->begin(); it != perTool->end(); ++it) names.push_back(it.key());
      rows.push_back({"overridden per tool", joinStrings(names, " ")});
    }
    agentsPrintKV(w, rows);
  }

  if (!d.locked.empty()) {
    w << "\nlocked by an earlier layer (you can make these stricter, not weaker): "
      << joinStrings(d.locked, " ") << "\n";
  }
  // A write failure anywhere above leaves the stream failed, and it is reported here, once.
  if (!w) throw Error("writing the policy to standard output failed");
}

}  // namespace quorvel::cmd
