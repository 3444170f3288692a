// The table form of a policy answer.
#include "cmd/guard/policy_render.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::cmd {
namespace {

// Renders into a string stream so each test compares the whole printed answer. The scope defaults
// to "agent bot", which appears as the first header row.
std::string render(const std::string& raw, const std::string& scope = "agent bot") {
  std::ostringstream w;
  guardRenderPolicy(w, raw, scope);
  return w.str();
}

// The check table printed when no check has settings: thirteen fixed rows, eight input and five
// output, in the renderer's fixed order. Each row reads inherit, no threshold, no lock and no
// detail. Tests append it after the header rows they expect.
const char* const kEmptyTable =
    "DIRECTION  CHECK      ACTION   THRESHOLD  LOCKED  DETAIL\n"
    "input      structure  inherit  -          no      -\n"
    "input      denylist   inherit  -          no      -\n"
    "input      allowlist  inherit  -          no      -\n"
    "input      secrets    inherit  -          no      -\n"
    "input      pii        inherit  -          no      -\n"
    "input      injection  inherit  -          no      -\n"
    "input      toxicity   inherit  -          no      -\n"
    "input      semantic   inherit  -          no      -\n"
    "output     pii        inherit  -          no      -\n"
    "output     secrets    inherit  -          no      -\n"
    "output     denylist   inherit  -          no      -\n"
    "output     toxicity   inherit  -          no      -\n"
    "output     semantic   inherit  -          no      -\n";

// Each raw answer has no readable policy: an empty object, non-JSON text, an array and an empty
// policy. All must print only the scope and preset rows, a blank line and the empty table, so
// decoding never throws on them.
TEST(GuardRenderPolicy, AnEmptyOrUnreadablePolicyInheritsEverything) {
  for (const char* raw : {"{}", "not json", "[1,2]", R"({"policy":{}})"}) {
    EXPECT_EQ(render(raw, "project default"), std::string("scope   project default\n"
                                                          "preset  -\n"
                                                          "\n") +
                                                  kEmptyTable)
        << raw;
  }
}

// Every row kind: actions, on/off from enabled, inherit, thresholds with and
// without a fraction, each detail renderer, and locks on whole path steps.
TEST(GuardRenderPolicy, EveryRowKindAndLockRule) {
  // The settings sit under "policy", with resolved_from and locked beside it. The locked list
  // holds a number, 5, which the expected output leaves out. "/input/piiextra" does not lock the
  // input pii row.
  std::string raw = R"({
    "policy": {
      "preset": "custom", "mode": "monitor", "version": 7,
      "refusal": {"message": "Sorry.", "include_reason": true, "include_verdict_id": true},
      "fail": {"semantic": "closed", "pattern": "open", "zeta": null, "alpha": "open"},
      "budget_ms": {"semantic": 1500, "structure": 5},
      "logging": {"retention_days": 30},
      "input": {
        "structure": {"max_chars": 20000, "strip_invisible": true},
        "denylist": {"action": "block", "substrings": ["a"], "case_sensitive": true},
        "allowlist": {},
        "secrets": {"action": "mask"},
        "pii": {"action": "mask", "entities": ["EMAIL", "PHONE"], "allow_entities": ["NAME"],
                "restore": "response"},
        "injection": {"action": "block", "threshold": 0.8},
        "toxicity": "not an object",
        "semantic": {"enabled": false, "profile": "strict",
                     "categories": {"violent": "block", "hate": "flag"},
                     "on_controversial": "flag"}
      },
      "output": {
        "pii": {"action": "flag", "restore": "never"},
        "denylist": {"substrings": ["a", "b", 3], "patterns": ["x.*"]},
        "toxicity": {"action": null, "enabled": true, "threshold": 1},
        "semantic": {}
      },
      "tools": {"enabled": false, "args": {"z": 1, "a": "on"}, "per_tool": {"b": {}, "a": {}}}
    },
    "resolved_from": ["platform", "project", "agent"],
    "locked": ["/output/pii/action", "/input/piiextra", "/input/injection", 5]
  })";
  // "/input/injection" marks the injection row yes, and "/output/pii/action" lies beneath
  // "/output/pii", so that row is yes too. The fail row lists pattern before semantic in tier
  // order, then alpha and zeta by name, with null shown as "-". The output denylist counts 2
  // phrases because 3 is not text. Toxicity with a null action and enabled true shows "on". A
  // threshold of 1 prints with no fraction. The string toxicity value falls back to inherit. Tool
  // args and per_tool names print sorted.
  EXPECT_EQ(
      render(raw),
      "scope                    agent bot\n"
      "preset                   custom\n"
      "mode                     monitor (every check runs and is recorded; nothing is refused)\n"
      "version                  7\n"
      "resolved from            platform then project then agent\n"
      "refusal message          Sorry.\n"
      "refusal also shows       the reason and the verdict id\n"
      "when a check cannot run  pattern=open  semantic=closed  alpha=open  zeta=-\n"
      "time budget (ms)         structure=5  semantic=1500\n"
      "verdicts kept for        30 days\n"
      "\n"
      "DIRECTION  CHECK      ACTION   THRESHOLD  LOCKED  DETAIL\n"
      "input      structure  inherit  -          no      at most 20000 characters, invisible "
      "characters removed\n"
      "input      denylist   block    -          no      1 phrase, case sensitive\n"
      "input      allowlist  inherit  -          no      0 patterns\n"
      "input      secrets    mask     -          no      -\n"
      "input      pii        mask     -          no      EMAIL PHONE; left alone: NAME; real "
      "values restored in the reply\n"
      "input      injection  block    0.8        yes     -\n"
      "input      toxicity   inherit  -          no      -\n"
      "input      semantic   off      -          no      profile strict; hate=flag violent=block; "
      "borderline text: flag\n"
      "output     pii        flag     -          yes     placeholders kept in the reply\n"
      "output     secrets    inherit  -          no      -\n"
      "output     denylist   inherit  -          no      2 phrases, 1 pattern\n"
      "output     toxicity   on       1          no      -\n"
      "output     semantic   inherit  -          no      -\n"
      "\n"
      "tool checks          no\n"
      "on tool arguments    a=on z=1\n"
      "overridden per tool  a b\n"
      "\n"
      "locked by an earlier layer (you can make these stricter, not weaker): "
      "/output/pii/action /input/piiextra /input/injection\n");
}

// A preset of "off" prints with its explanation. A null mode prints no mode row. include_reason
// without a message prints neither refusal row.
TEST(GuardRenderPolicy, HeaderRowsAppearOnlyWithTheirMembers) {
  // include_reason without a message: neither refusal row.
  EXPECT_EQ(render(R"({"preset":"off","refusal":{"include_reason":true},"mode":null})"),
            std::string("scope   agent bot\n"
                        "preset  off (nothing is checked; no latency and no cost)\n"
                        "\n") +
                kEmptyTable);
  // A message alone yields both refusal rows, the second reading "nothing else". An empty fail
  // object prints no cannot-run row. tools.enabled alone prints the tool section with "yes" after
  // a blank line.
  std::string out = render(R"({"refusal":{"message":"No."},"fail":{},"tools":{"enabled":true}})");
  EXPECT_NE(out.find("refusal message     No.\nrefusal also shows  nothing else\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("when a check"), std::string::npos);
  EXPECT_NE(out.find("\n\ntool checks  yes\n"), std::string::npos) << out;
}

TEST(GuardRenderPolicy, HelpersOnTheirOwn) {
  // structure comes before semantic even though the input lists semantic first, because tiers
  // print in their fixed order.
  EXPECT_EQ(guardTierMap(nlohmann::json::parse(R"({"semantic":1500,"structure":5})")),
            "structure=5  semantic=1500");
  // Sorted pairs print an array as its elements joined by commas, so [1,2] becomes "1,2".
  EXPECT_EQ(guardSortedPairs(nlohmann::json::parse(R"({"b":true,"a":[1,2]})")), "a=1,2 b=true");
  auto check = nlohmann::json::parse(R"({"substrings":[],"patterns":"x"})");
  // An empty list and a member that is not a list (patterns is "x") both count as 0 and take the
  // plural.
  EXPECT_EQ(guardCountDetail(check, "substrings", "phrase", "phrases"), "0 phrases");
  EXPECT_EQ(guardCountDetail(check, "patterns", "pattern", "patterns"), "0 patterns");
  EXPECT_TRUE(guardLockedAt({"/input/pii"}, "/input/pii"));
  EXPECT_TRUE(guardLockedAt({"/input/pii/action"}, "/input/pii"));
  // Locks match on whole path steps: "/input/pi" and "/in" are text prefixes but not step
  // prefixes, and an empty lock covers nothing.
  EXPECT_FALSE(guardLockedAt({"/input/piiextra", "/input/pi", "/in", "/output", ""}, "/input/pii"));
  // A lock on a whole side, or on everything, covers each of its checks.
  EXPECT_TRUE(guardLockedAt({"/input"}, "/input/pii"));
  // A lock on "/" covers every path, on either side.
  EXPECT_TRUE(guardLockedAt({"/"}, "/output/semantic"));
}

}  // namespace
}  // namespace quorvel::cmd
