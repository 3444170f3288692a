// The value checks of the policy flags and the tree writer they share.
#include "cmd/guard/policy_edit.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace quorvel::cmd {
namespace {

// Returns the message of the first Error thrown, or "no error" when nothing is thrown. Other
// exception types still propagate.
template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

// The returned value is trimmed and lower-cased, while the message quotes the raw text with its
// spaces and escaped tab.
TEST(GuardChoices, OneOfNormalisesOrNamesTheChoices) {
  EXPECT_EQ(guardOneOf("preset", "  STRICT ", {"off", "strict"}), "strict");
  EXPECT_EQ(failure([] {
              guardOneOf("mode", " Loud\t", {"enforce", "monitor"});
            }),
            "--mode must be one of enforce | monitor, not \" Loud\\t\"");
}

// mask is accepted in any case when it is allowed. When it is not, " Mask " gets the dedicated
// reason, while other bad values get the choice list with or without mask.
TEST(GuardChoices, MaskIsRefusedWhereAWholeTextIsJudged) {
  const std::string noMask =
      " cannot be mask: masking replaces a value with a placeholder, and this check judges the "
      "whole text rather than finding values in it. Use flag to record it and continue, or block "
      "to refuse the request";
  EXPECT_EQ(guardAction("pii", "MASK", true), "mask");
  EXPECT_EQ(failure([] { guardAction("injection", " Mask ", false); }), "--injection" + noMask);
  EXPECT_EQ(failure([] { guardAction("injection", "maybe", false); }),
            "--injection must be one of allow | flag | block, not \"maybe\"");
  EXPECT_EQ(failure([] { guardAction("secrets", "deny", true); }),
            "--secrets must be one of allow | flag | mask | block, not \"deny\"");
}

// "+.5" works because one plus is stripped and from_chars reads ".5". Among the refusals, "nan"
// fails the range and "inf" exceeds 1. "++0.5" keeps one plus and " 0.5" keeps its space, so
// neither parses.
TEST(GuardChoices, ThresholdsAreConfidences) {
  EXPECT_EQ(guardThreshold("t", "1"), 1.0);
  EXPECT_EQ(guardThreshold("t", "0.01"), 0.01);
  EXPECT_EQ(guardThreshold("t", "+.5"), 0.5);
  const std::string msg =
      "--t must be greater than 0 and at most 1 (it is a confidence, not a percentage); 0 would "
      "fire on everything and anything above 1 could never fire";
  for (const char* bad : {"0", "1.5", "-0.5", "high", "", "0.5x", "nan", "inf", "++0.5", " 0.5"}) {
    EXPECT_EQ(failure([&] { guardThreshold("t", bad); }), msg) << bad;
  }
}

// Only trimming and dropping empty pieces happen here. A text that is all commas and spaces gives
// an empty list.
TEST(GuardLists, SplitKeepsOrderCaseAndDuplicates) {
  EXPECT_EQ(guardSplitList("EMAIL, phone,EMAIL"),
            (std::vector<std::string>{"EMAIL", "phone", "EMAIL"}));
  EXPECT_TRUE(guardSplitList(" , ,, ").empty());
}

// Keys are lower-cased, and a later duplicate wins, so violent ends as allow. Budgets behave the
// same way: pattern=7 overrides pattern=5. The mask refusal uses the lower-cased key in its flag
// name.
TEST(GuardLists, CategoriesAndBudgets) {
  EXPECT_EQ(guardParseCategories({"Violent=BLOCK", " hate = flag", "violent=allow"}).dump(),
            R"({"hate":"flag","violent":"allow"})");
  EXPECT_EQ(failure([] { guardParseCategories({"violent"}); }),
            "--category takes KEY=ACTION, e.g. --category violent=block; got \"violent\"");
  EXPECT_EQ(failure([] { guardParseCategories({" =block"}); }),
            "--category takes KEY=ACTION, e.g. --category violent=block; got \" =block\"");
  EXPECT_EQ(failure([] {
              guardParseCategories({"Violent=mask"});
            }).rfind("--category violent cannot be mask", 0),
            0u);
  EXPECT_EQ(failure([] { guardParseCategories({"violent=stop"}); }),
            "--category violent must be one of allow | flag | block, not \"stop\"");
  EXPECT_EQ(failure([] { guardParseCategories({}); }),
            "--category takes KEY=ACTION, e.g. --category violent=block");

  EXPECT_EQ(guardParseBudgets({" Semantic = 1500 ", "pattern=5", "pattern=7"}).dump(),
            R"({"pattern":7,"semantic":1500})");
  for (const char* bad :
       {"semantic=0", "semantic=1.5", "semantic=", "semantic=-3", "semantic=x", "semantic=+-5"}) {
    // The slice skips the nine characters of "semantic=", leaving the value exactly as it appears
    // in the message.
    std::string typed = std::string(bad).substr(9);
    EXPECT_EQ(failure([&] { guardParseBudgets({bad}); }),
              "--budget-ms semantic=" + typed +
                  ": the budget must be a positive whole number of milliseconds")
        << bad;
  }
  // The tier is lower-cased before it is checked, so the error quotes "gpu".
  EXPECT_EQ(failure([] { guardParseBudgets({" GPU =5"}); }),
            "--budget-ms tier must be one of structure | pattern | classifier | semantic, not "
            "\"gpu\"");
  EXPECT_EQ(failure([] { guardParseBudgets({"semantic"}); }),
            "--budget-ms takes TIER=MS, e.g. --budget-ms semantic=1500; got \"semantic\"");
  EXPECT_EQ(failure([] { guardParseBudgets({}); }),
            "--budget-ms takes TIER=MS, e.g. --budget-ms semantic=1500");
}

// Existing objects keep their other members. The text under "output" is replaced by an object, and
// "entities" is overwritten whole, not merged. The dump lists "keep" between "input" and "output"
// because nlohmann::json orders object keys by name.
TEST(GuardSetLeaf, MergesIntoObjectsAndReplacesEverythingElse) {
  auto doc = nlohmann::json::parse(
      R"({"input":{"pii":{"action":"flag","entities":["EMAIL"]}},"output":"text","keep":1})");
  guardSetLeaf(doc, "block", {"input", "pii", "action"});
  guardSetLeaf(doc, "block", {"output", "pii", "action"});
  guardSetLeaf(doc, nlohmann::json::array({"x"}), {"input", "pii", "entities"});
  EXPECT_EQ(doc.dump(), R"({"input":{"pii":{"action":"block","entities":["x"]}},"keep":1,)"
                        R"("output":{"pii":{"action":"block"}}})");
}

}  // namespace
}  // namespace quorvel::cmd
