/*
 * Turns the guardrail policy flags of one invocation into a partial policy tree, checking each
 * value as it goes. guardPolicyFlags registers every flag from a single table, and guardPolicyBody
 * later asks the invocation which of those flags were given. Each given value passes through a
 * small checker (guardOneOf, guardAction, guardThreshold or a list parser) and is written into a
 * JSON tree with guardSetLeaf. A --policy-file document becomes the starting tree, so single flags
 * override its members. --denylist-add is the only step that calls the caller's reader to fetch
 * the current policy.
 */
#include "cmd/guard/policy_edit.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/guard/policy_doc.h"

namespace quorvel::cmd {

namespace {

// The order of each list is the order the "must be one of" message shows. The list without mask is
// for checks that judge a whole text.
const std::vector<std::string> kActions = {"allow", "flag", "mask", "block"};
const std::vector<std::string> kActionsNoMask = {"allow", "flag", "block"};

}  // namespace

// Built once on the first call and handed out by reference. Its order fixes how guardTierMap
// prints tiers and how the --budget-ms tier error lists them.
const std::vector<std::string>& guardTiers() {
  static const std::vector<std::string> tiers = {"structure", "pattern", "classifier", "semantic"};
  return tiers;
}

namespace {

// Picks which FlagSet registrar guardPolicyFlags uses: a string, a bool, a repeatable string list
// or an int.
enum class FlagKind { Text, Switch, List, Number };

// The name has no leading dashes; usage is the help text shown for the flag.
struct PolicyFlag {
  const char* name;
  FlagKind kind;
  const char* usage;
};

// The policy flags in registration order, which is also the order the
// "nothing to change" message lists them in. Every default is the zero value.
const PolicyFlag kPolicyFlags[] = {
    {"preset", FlagKind::Text, "off | standard | strict"},
    {"mode", FlagKind::Text, "enforce | monitor"},
    {"refusal-message", FlagKind::Text, "the sentence an end user sees when a request is refused"},
    {"refusal-include-reason", FlagKind::Switch, "append the reason to the refusal"},
    {"refusal-include-verdict-id", FlagKind::Switch, "append the verdict id to the refusal"},
    {"pii", FlagKind::Text, "personal data: allow | flag | mask | block"},
    {"pii-entities", FlagKind::Text, "comma-separated kinds of personal data to look for"},
    {"pii-restore", FlagKind::Text, "response | never: put the real values back into the reply"},
    {"secrets", FlagKind::Text, "credentials: allow | flag | mask | block"},
    {"denylist-add", FlagKind::List, "refuse text containing this phrase (repeatable)"},
    {"denylist-clear", FlagKind::Switch, "empty the denylist"},
    {"injection", FlagKind::Text, "instruction-override attempts: allow | flag | block"},
    // The thresholds are number flags read as text, so that a value that is
    // no number gets the threshold's own message rather than the parser's.
    {"injection-threshold", FlagKind::Text, "0..1 confidence before the injection check fires"},
    {"toxicity", FlagKind::Text, "abusive language: allow | flag | block"},
    {"toxicity-threshold", FlagKind::Text, "0..1 confidence before the toxicity check fires"},
    {"semantic", FlagKind::Text, "on | off: judge what incoming text is asking for"},
    {"semantic-profile", FlagKind::Text, "judgement profile: default | strict"},
    {"category", FlagKind::List, "KEY=ACTION for one safety category (repeatable)"},
    {"on-controversial", FlagKind::Text, "borderline text: allow | flag | block"},
    {"tools", FlagKind::Text, "on | off: also check tool arguments and tool results"},
    {"output-semantic", FlagKind::Text, "on | off: judge the agent's own replies"},
    {"fail-pattern", FlagKind::Text, "open | closed: what a failed fast check does"},
    {"fail-classifier", FlagKind::Text, "open | closed: what a failed language check does"},
    {"fail-semantic", FlagKind::Text, "open | closed: what a failed judgement does"},
    {"budget-ms", FlagKind::List, "TIER=MS time budget for one tier (repeatable)"},
    {"retention-days", FlagKind::Number, "how many days verdicts are kept (1-365)"},
    {"policy-file", FlagKind::Text, "path to a whole policy document to send ('-' reads stdin)"},
};

}  // namespace

// Every flag is registered with a zero default. guardPolicyBody tests whether a flag was given,
// not what its value is, so a default never reaches the body.
void guardPolicyFlags(cli::FlagSet& f) {
  for (const auto& flag : kPolicyFlags) {
    switch (flag.kind) {
      case FlagKind::Text:
        f.addString(flag.name, 0, "", flag.usage);
        break;
      case FlagKind::Switch:
        f.addBool(flag.name, 0, false, flag.usage);
        break;
      case FlagKind::List:
        f.addStringList(flag.name, 0, flag.usage);
        break;
      case FlagKind::Number:
        f.addInt(flag.name, 0, 0, flag.usage);
        break;
    }
  }
}

// The value is compared as a trimmed, lower-cased copy, and that normalised copy is what gets
// returned. The error quotes the value as typed. For example, "  STRICT " against {"off","strict"}
// returns "strict".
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
  // When mask is not allowed, it is caught first with the same normalisation, so " Mask " gets the
  // reason for the refusal instead of the generic list of choices.
  if (maskAllowed) return guardOneOf(flag, value, kActions);
  if (asciiLower(trimSpace(value)) == "mask") {
    throw Error("--" + flag +
                " cannot be mask: masking replaces a value with a placeholder, and this check "
                "judges the whole text rather than finding values in it. Use flag to record it "
                "and continue, or block to refuse the request");
  }
  return guardOneOf(flag, value, kActionsNoMask);
}

// std::from_chars skips no whitespace and accepts no leading '+', so one '+' is stripped by hand
// and a leading space stays an error. For example, "+.5" becomes ".5" and reads as 0.5, while
// "++0.5" still fails.
double guardThreshold(const std::string& flag, const std::string& value) {
  // A decimal number, an optional "+" allowed as the usual number readers allow it.
  std::string_view v = value;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double d = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), d);
  // The parse must consume every character, so "0.5x" fails. An empty text, or a lone "+", is
  // never a number.
  bool number = !v.empty() && res.ec == std::errc() && res.ptr == v.data() + v.size();
  // The range test is written negated so that NaN, which fails every comparison, is refused.
  // Infinity fails the "at most 1" part.
  if (!number || !(d > 0 && d <= 1)) {
    throw Error("--" + flag +
                " must be greater than 0 and at most 1 (it is a confidence, not a percentage); "
                "0 would fire on everything and anything above 1 could never fire");
  }
  return d;
}

// For example, "a, ,b,a" gives {"a","b","a"}.
std::vector<std::string> guardSplitList(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& piece : splitString(text, ',')) {
    std::string t = trimSpace(piece);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Each entry is split at its first '='. The key is trimmed and lower-cased, and the part after the
// '=' must be an action other than mask. A repeated key overwrites the earlier one, so
// {"Violent=BLOCK","violent=allow"} gives {"violent":"allow"}.
nlohmann::json guardParseCategories(const std::vector<std::string>& entries) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& entry : entries) {
    auto eq = entry.find('=');
    // A missing '=' yields an empty key, so it gets the same error as "=block".
    std::string key = eq == std::string::npos ? "" : asciiLower(trimSpace(entry.substr(0, eq)));
    if (key.empty()) {
      throw Error("--category takes KEY=ACTION, e.g. --category violent=block; got " +
                  goQuote(entry));
    }
    // The flag name becomes "category <key>", so errors read "--category violent cannot be mask".
    // guardAction trims the action text itself.
    out[key] = guardAction("category " + key, entry.substr(eq + 1), false);
  }
  // Any entry that gets this far adds a key, so this error is reached only when the list has no
  // entries.
  if (out.empty()) throw Error("--category takes KEY=ACTION, e.g. --category violent=block");
  return out;
}

// Same shape as the categories parser. The tier must be one of guardTiers and the value must be a
// whole number of at least 1. For example, " Semantic = 1500 " gives {"semantic":1500}.
nlohmann::json guardParseBudgets(const std::vector<std::string>& entries) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& entry : entries) {
    auto eq = entry.find('=');
    std::string tier = eq == std::string::npos ? "" : asciiLower(trimSpace(entry.substr(0, eq)));
    if (tier.empty()) {
      throw Error("--budget-ms takes TIER=MS, e.g. --budget-ms semantic=1500; got " +
                  goQuote(entry));
    }
    // The tier has already been lower-cased, so an unknown tier is quoted in lower case, as in
    // "gpu".
    tier = guardOneOf("budget-ms tier", tier, guardTiers());
    std::string valueText = entry.substr(eq + 1);
    auto ms = parseInt64(trimSpace(valueText));
    // Zero, negatives, fractions and non-numbers all get one message. That message echoes the text
    // after '=' untrimmed, as typed.
    if (!ms || *ms < 1) {
      throw Error(
          strf("--budget-ms %s=%s: the budget must be a positive whole number of "
               "milliseconds",
               tier.c_str(), valueText.c_str()));
    }
    // The value is stored as a JSON integer. A later entry for the same tier overwrites this one.
    out[tier] = *ms;
  }
  if (out.empty()) throw Error("--budget-ms takes TIER=MS, e.g. --budget-ms semantic=1500");
  return out;
}

// An empty path leaves the tree untouched. A root that is not an object is replaced by an empty
// object, dropping its old value. For example, path {"a","b"} on the text "x" gives
// {"a":{"b":value}}.
void guardSetLeaf(nlohmann::json& object, const nlohmann::json& value,
                  const std::vector<std::string>& path) {
  if (path.empty()) return;
  if (!object.is_object()) object = nlohmann::json::object();
  nlohmann::json* cur = &object;
  for (size_t i = 0; i + 1 < path.size(); i++) {
    // operator[] inserts a null for a missing key, and the next line turns that null (or any other
    // non-object) into an empty object. Objects that already exist keep their other members.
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
  // Collects the phrases first and then normalises them: read from the current policy, then the
  // added ones.
  std::vector<std::string> all;
  // Passing --denylist-clear=false counts as not clearing.
  bool clear = inv.changed("denylist-clear") && inv.boolean("denylist-clear");
  // When clearing, the current list is never read, so only the newly added phrases survive.
  if (!clear && inv.changed("denylist-add")) {
    if (!reader) {
      throw Error(
          "--denylist-add needs to read the current denylist first, and this command cannot; "
          "pass --policy-file with the whole list instead");
    }
    nlohmann::json current;
    try {
      // The reader is called here and nowhere else. An Error it throws is rethrown with a prefix
      // naming what was being read.
      current = reader();
    } catch (const Error& e) {
      throw wrapError("reading the current denylist before adding to it: ", e);
    }
    // The current list is taken from the input side only. A missing path, or a member that is not
    // an array, gives an empty list.
    all = guardStringList(guardLeaf(current, {"input", "denylist", "substrings"}));
  }
  if (inv.changed("denylist-add")) {
    for (const auto& v : inv.list("denylist-add")) all.push_back(v);
  }
  // Each phrase is trimmed, empty ones are dropped, and duplicates are removed keeping the first
  // occurrence. For example, {" a","b","a"} gives {"a","b"}.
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

// The flags are handled in the fixed order below, whatever their order on the command line, and
// the first failing check throws before any later one runs.
nlohmann::json guardPolicyBody(const cli::Invocation& inv, const GuardPolicyReader& reader,
                               std::ostream& err) {
  nlohmann::json body = nlohmann::json::object();
  // A flag counts once it was typed, even at its zero value. So --refusal-include-reason=false
  // writes false into the body.
  auto given = [&](const char* flag) { return inv.changed(flag); };
  // Writes the same value under input.<check>.<member> and output.<check>.<member>, merging into
  // whatever is already there.
  auto both = [&](const char* check, const char* member, const nlohmann::json& v) {
    guardSetLeaf(body, v, {"input", check, member});
    guardSetLeaf(body, v, {"output", check, member});
  };

  // This runs first because it replaces the whole body. The flags after it merge into that
  // document and override the same paths.
  if (given("policy-file")) body = guardReadPolicyFile(inv.str("policy-file"), err);
  if (given("preset")) {
    // "custom" is listed as a choice so that it reaches the targeted refusal below instead of the
    // generic list of choices.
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
    // A message that is only whitespace is refused, but an accepted message is stored untrimmed.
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
    // Entities are written on the input side only.
    guardSetLeaf(body, entities, {"input", "pii", "entities"});
  }
  if (given("pii-restore")) {
    both("pii", "restore",
         guardOneOf("pii-restore", inv.str("pii-restore"), {"response", "never"}));
  }
  if (given("secrets")) both("secrets", "action", guardAction("secrets", inv.str("secrets"), true));
  bool clear = given("denylist-clear") && inv.boolean("denylist-clear");
  // --denylist-clear alone sends an empty phrase list. Together with --denylist-add it sends only
  // the new phrases. Clearing also empties the pattern lists on both sides.
  if (given("denylist-add") || clear) {
    nlohmann::json phrases = guardDenylistPhrases(inv, reader);
    both("denylist", "substrings", phrases);
    if (clear) both("denylist", "patterns", nlohmann::json::array());
  }
  if (given("injection")) {
    guardSetLeaf(body, guardAction("injection", inv.str("injection"), false),
                 {"input", "injection", "action"});
  }
  // The threshold is stored as a number, and only on the input side. The toxicity threshold below
  // goes to both sides.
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
    // The profile is trimmed, keeps its case, and is not checked against a list.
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
  // There is no fail flag for the structure tier. Each flag name is built from its tier exactly as
  // it is registered.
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
  // Every given flag either writes something or throws, so this point is reached only when nothing
  // was given. The one exception is a lone --denylist-clear=false, which also ends up here.
  if (body.empty()) {
    std::vector<std::string> names;
    // The names are listed in table order.
    for (const auto& flag : kPolicyFlags) names.emplace_back(flag.name);
    throw Error("nothing to change: pass at least one of --" + joinStrings(names, ", --"));
  }
  return body;
}

json::Value guardRequestBody(const nlohmann::json& tree) {
  // The compact text from writeGeneric is wrapped as raw JSON, so it is sent exactly as written.
  return json::Value(json::Raw{json::writeGeneric(tree)});
}

}  // namespace quorvel::cmd
