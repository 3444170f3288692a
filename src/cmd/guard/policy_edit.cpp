#include "cmd/guard/policy_edit.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/errors.h"
#include "base/strings.h"
#include "cmd/guard/policy_doc.h"
#include "cmd/values.h"

namespace quorvel::cmd {

namespace {

const std::vector<std::string> kActions = {"allow", "flag", "mask", "block"};
const std::vector<std::string> kActionsNoMask = {"allow", "flag", "block"};

}  // namespace

const std::vector<std::string>& guardTiers() {
  static const std::vector<std::string> tiers = {"structure", "pattern", "classifier", "semantic"};
  return tiers;
}

const std::vector<std::string>& guardPolicyFlagNames() {
  static const std::vector<std::string> names = {
      "preset",
      "mode",
      "refusal-message",
      "refusal-include-reason",
      "refusal-include-verdict-id",
      "pii",
      "pii-entities",
      "pii-restore",
      "secrets",
      "denylist-add",
      "denylist-clear",
      "injection",
      "injection-threshold",
      "toxicity",
      "toxicity-threshold",
      "semantic",
      "semantic-profile",
      "category",
      "on-controversial",
      "tools",
      "output-semantic",
      "fail-pattern",
      "fail-classifier",
      "fail-semantic",
      "budget-ms",
      "retention-days",
      "policy-file",
  };
  return names;
}

void guardPolicyFlags(cli::FlagSet& f) {
  f.addString("preset", 0, "", "off | standard | strict");
  f.addString("mode", 0, "", "enforce | monitor");
  f.addString("refusal-message", 0, "", "the sentence an end user sees when a request is refused");
  f.addBool("refusal-include-reason", 0, false, "append the reason to the refusal");
  f.addBool("refusal-include-verdict-id", 0, false, "append the verdict id to the refusal");
  f.addString("pii", 0, "", "personal data: allow | flag | mask | block");
  f.addString("pii-entities", 0, "", "comma-separated kinds of personal data to look for");
  f.addString("pii-restore", 0, "", "response | never: put the real values back into the reply");
  f.addString("secrets", 0, "", "credentials: allow | flag | mask | block");
  f.addStringList("denylist-add", 0, "refuse text containing this phrase (repeatable)");
  f.addBool("denylist-clear", 0, false, "empty the denylist");
  f.addString("injection", 0, "", "instruction-override attempts: allow | flag | block");
  // A number flag read as text, so that a value that is no number gets the
  // threshold's own message rather than the parser's.
  f.addString("injection-threshold", 0, "", "0..1 confidence before the injection check fires");
  f.addString("toxicity", 0, "", "abusive language: allow | flag | block");
  f.addString("toxicity-threshold", 0, "", "0..1 confidence before the toxicity check fires");
  f.addString("semantic", 0, "", "on | off: judge what incoming text is asking for");
  f.addString("semantic-profile", 0, "", "judgement profile: default | strict");
  f.addStringList("category", 0, "KEY=ACTION for one safety category (repeatable)");
  f.addString("on-controversial", 0, "", "borderline text: allow | flag | block");
  f.addString("tools", 0, "", "on | off: also check tool arguments and tool results");
  f.addString("output-semantic", 0, "", "on | off: judge the agent's own replies");
  f.addString("fail-pattern", 0, "", "open | closed: what a failed fast check does");
  f.addString("fail-classifier", 0, "", "open | closed: what a failed language check does");
  f.addString("fail-semantic", 0, "", "open | closed: what a failed judgement does");
  f.addStringList("budget-ms", 0, "TIER=MS time budget for one tier (repeatable)");
  f.addInt("retention-days", 0, 0, "how many days verdicts are kept (1-365)");
  f.addString("policy-file", 0, "", "path to a whole policy document to send ('-' reads stdin)");
}

std::string guardOneOf(const std::string& flag, const std::string& value,
                       const std::vector<std::string>& choices) {
  std::string v = asciiLower(trimSpace(value));
  for (const auto& c : choices) {
    if (v == c) return v;
  }
  throw Error(strf("--%s must be one of %s, not %s", flag.c_str(),
                   joinStrings(choices, " | ").c_str(), goQuote(value).c_str()));
}

std::string guardAction(const std::string& flag, const std::string& value, bool maskAllowed) {
  if (maskAllowed) return guardOneOf(flag, value, kActions);
  if (asciiLower(trimSpace(value)) == "mask") {
    throw Error("--" + flag +
                " cannot be mask: masking replaces a value with a placeholder, and this check "
                "judges the whole text rather than finding values in it. Use flag to record it "
                "and continue, or block to refuse the request");
  }
  return guardOneOf(flag, value, kActionsNoMask);
}

double guardThreshold(const std::string& flag, const std::string& value) {
  // A decimal number, an optional "+" allowed as the usual number readers allow it.
  std::string_view v = value;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double d = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), d);
  bool number = !v.empty() && res.ec == std::errc() && res.ptr == v.data() + v.size();
  if (!number || !(d > 0 && d <= 1)) {
    throw Error("--" + flag +
                " must be greater than 0 and at most 1 (it is a confidence, not a percentage); "
                "0 would fire on everything and anything above 1 could never fire");
  }
  return d;
}

std::vector<std::string> guardSplitList(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& piece : splitString(text, ',')) {
    std::string t = trimSpace(piece);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

nlohmann::json guardParseCategories(const std::vector<std::string>& entries) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& entry : entries) {
    auto eq = entry.find('=');
    std::string key = eq == std::string::npos ? "" : asciiLower(trimSpace(entry.substr(0, eq)));
    if (key.empty()) {
      throw Error("--category takes KEY=ACTION, e.g. --category violent=block; got " +
                  goQuote(entry));
    }
    out[key] = guardAction("category " + key, entry.substr(eq + 1), false);
  }
  if (out.empty()) throw Error("--category takes KEY=ACTION, e.g. --category violent=block");
  return out;
}

nlohmann::json guardParseBudgets(const std::vector<std::string>& entries) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& entry : entries) {
    auto eq = entry.find('=');
    std::string tier = eq == std::string::npos ? "" : asciiLower(trimSpace(entry.substr(0, eq)));
    if (tier.empty()) {
      throw Error("--budget-ms takes TIER=MS, e.g. --budget-ms semantic=1500; got " +
                  goQuote(entry));
    }
    tier = guardOneOf("budget-ms tier", tier, guardTiers());
    std::string valueText = entry.substr(eq + 1);
    auto ms = parseInt64(trimSpace(valueText));
    if (!ms || *ms < 1) {
      throw Error(
          strf("--budget-ms %s=%s: the budget must be a positive whole number of "
               "milliseconds",
               tier.c_str(), valueText.c_str()));
    }
    out[tier] = *ms;
  }
  if (out.empty()) throw Error("--budget-ms takes TIER=MS, e.g. --budget-ms semantic=1500");
  return out;
}

void guardSetLeaf(nlohmann::json& object, const nlohmann::json& value,
                  const std::vector<std::string>& path) {
  if (path.empty()) return;
  if (!object.is_object()) object = nlohmann::json::object();
  nlohmann::json* cur = &object;
  for (size_t i = 0; i + 1 < path.size(); i++) {
    nlohmann::json& next = (*cur)[path[i]];
    if (!next.is_object()) next = nlohmann::json::object();
    cur = &next;
  }
  (*cur)[path.back()] = value;
}

namespace {

// The new incoming and outgoing substring list of the denylist.
std::vector<std::string> guardDenylistPhrases(const cli::Invocation& inv,
                                              const GuardPolicyReader& reader) {
  std::vector<std::string> all;
  bool clear = inv.changed("denylist-clear") && inv.boolean("denylist-clear");
  if (!clear && inv.changed("denylist-add")) {
    if (!reader) {
      throw Error(
          "--denylist-add needs to read the current denylist first, and this command cannot; "
          "pass --policy-file with the whole list instead");
    }
    nlohmann::json current;
    try {
      current = reader();
    } catch (const Error& e) {
      throw wrapError("reading the current denylist before adding to it: ", e);
    }
    all = guardStringList(guardLeaf(current, {"input", "denylist", "substrings"}));
  }
  if (inv.changed("denylist-add")) {
    for (const auto& v : inv.list("denylist-add")) all.push_back(v);
  }
  std::vector<std::string> out;
  for (const auto& v : all) {
    std::string t = trimSpace(v);
    if (t.empty()) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == t;
    if (!seen) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

nlohmann::json guardPolicyBody(const cli::Invocation& inv, const GuardPolicyReader& reader,
                               std::ostream& err) {
  nlohmann::json body = nlohmann::json::object();
  auto given = [&](const char* flag) { return inv.changed(flag); };
  auto both = [&](const char* check, const char* member, const nlohmann::json& v) {
    guardSetLeaf(body, v, {"input", check, member});
    guardSetLeaf(body, v, {"output", check, member});
  };

  if (given("policy-file")) body = guardReadPolicyFile(inv.str("policy-file"), err);
  if (given("preset")) {
    std::string p =
        guardOneOf("preset", inv.str("preset"), {"off", "standard", "strict", "custom"});
    if (p == "custom") {
      throw Error(
          "--preset custom is not something you set: the platform records a policy as "
          "customised on its own, the moment you change a field away from its preset value. "
          "Pass off, standard or strict, then adjust with the other flags");
    }
    guardSetLeaf(body, p, {"preset"});
  }
  if (given("mode")) {
    guardSetLeaf(body, guardOneOf("mode", inv.str("mode"), {"enforce", "monitor"}), {"mode"});
  }
  if (given("refusal-message")) {
    const std::string& m = inv.str("refusal-message");
    if (trimSpace(m).empty()) {
      throw Error(
          "--refusal-message must not be empty: a refused request still has to say something "
          "to the person who made it. Leave the flag off to keep the current wording");
    }
    guardSetLeaf(body, m, {"refusal", "message"});
  }
  if (given("refusal-include-reason")) {
    guardSetLeaf(body, inv.boolean("refusal-include-reason"), {"refusal", "include_reason"});
  }
  if (given("refusal-include-verdict-id")) {
    guardSetLeaf(body, inv.boolean("refusal-include-verdict-id"),
                 {"refusal", "include_verdict_id"});
  }
  if (given("pii")) both("pii", "action", guardAction("pii", inv.str("pii"), true));
  if (given("pii-entities")) {
    auto entities = guardSplitList(inv.str("pii-entities"));
    if (entities.empty()) {
      throw Error(
          "--pii-entities is empty: an empty list means no kind of personal data is looked for "
          "at all. To turn the check off, use --pii allow");
    }
    guardSetLeaf(body, entities, {"input", "pii", "entities"});
  }
  if (given("pii-restore")) {
    both("pii", "restore",
         guardOneOf("pii-restore", inv.str("pii-restore"), {"response", "never"}));
  }
  if (given("secrets")) both("secrets", "action", guardAction("secrets", inv.str("secrets"), true));
  bool clear = given("denylist-clear") && inv.boolean("denylist-clear");
  if (given("denylist-add") || clear) {
    nlohmann::json phrases = guardDenylistPhrases(inv, reader);
    both("denylist", "substrings", phrases);
    if (clear) both("denylist", "patterns", nlohmann::json::array());
  }
  if (given("injection")) {
    guardSetLeaf(body, guardAction("injection", inv.str("injection"), false),
                 {"input", "injection", "action"});
  }
  if (given("injection-threshold")) {
    guardSetLeaf(body, guardThreshold("injection-threshold", inv.str("injection-threshold")),
                 {"input", "injection", "threshold"});
  }
  if (given("toxicity")) {
    both("toxicity", "action", guardAction("toxicity", inv.str("toxicity"), false));
  }
  if (given("toxicity-threshold")) {
    both("toxicity", "threshold",
         guardThreshold("toxicity-threshold", inv.str("toxicity-threshold")));
  }
  if (given("semantic")) {
    guardSetLeaf(body, agentsOnOff("semantic", inv.str("semantic")),
                 {"input", "semantic", "enabled"});
  }
  if (given("semantic-profile")) {
    std::string profile = trimSpace(inv.str("semantic-profile"));
    if (profile.empty())
      throw Error("--semantic-profile must name a profile (today: default or strict)");
    guardSetLeaf(body, profile, {"input", "semantic", "profile"});
  }
  if (given("category")) {
    guardSetLeaf(body, guardParseCategories(inv.list("category")),
                 {"input", "semantic", "categories"});
  }
  if (given("on-controversial")) {
    both("semantic", "on_controversial",
         guardAction("on-controversial", inv.str("on-controversial"), false));
  }
  if (given("tools"))
    guardSetLeaf(body, agentsOnOff("tools", inv.str("tools")), {"tools", "enabled"});
  if (given("output-semantic")) {
    guardSetLeaf(body, agentsOnOff("output-semantic", inv.str("output-semantic")),
                 {"output", "semantic", "enabled"});
  }
  for (const char* tier : {"pattern", "classifier", "semantic"}) {
    std::string flag = std::string("fail-") + tier;
    if (given(flag.c_str())) {
      guardSetLeaf(body, guardOneOf(flag, inv.str(flag), {"open", "closed"}), {"fail", tier});
    }
  }
  if (given("budget-ms"))
    guardSetLeaf(body, guardParseBudgets(inv.list("budget-ms")), {"budget_ms"});
  if (given("retention-days")) {
    int64_t days = inv.integer("retention-days");
    if (days < 1 || days > 365) {
      throw Error(strf("--retention-days must be between 1 and 365, not %lld",
                       static_cast<long long>(days)));
    }
    guardSetLeaf(body, days, {"logging", "retention_days"});
  }
  if (body.empty()) {
    throw Error("nothing to change: pass at least one of --" +
                joinStrings(guardPolicyFlagNames(), ", --"));
  }
  return body;
}

}  // namespace quorvel::cmd
