/*
 * Unit tests for the agents command helpers: scalar display, on/off parsing, key-value alignment,
 * agent path escaping and traffic target parsing. Each test feeds fixed inputs and compares the
 * exact output string or the exact Error message. Changing any message or format in those helpers
 * therefore means changing the expectation here too.
 */
#include "cmd/agents/agents.h"
#include "cmd/frame/args.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "cmd/agents/agent_data.h"
#include "json/value.h"

namespace quorvel::cmd {
namespace {

TEST(AgentsScalar, DisplayForms) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"null", "-"},
      {"true", "true"},
      {"false", "false"},
      {"3.0", "3"},
      {"3", "3"},
      {"-12", "-12"},
      {"0.25", "0.25"},
      {"1e21", "1000000000000000000000"},
      {"1e-7", "0.0000001"},
      {"18446744073709551615", "18446744073709551615"},
      {"\"\"", ""},
      {"\"a b\"", "a b"},
      {"[\"a\",\"b\"]", "a,b"},
      {"[1,null,[2,3]]", "1,-,2,3"},
      {"[]", ""},
      {"{\"b\":1,\"a\":\"<x>\"}", "{\"a\":\"\\u003cx\\u003e\",\"b\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agentsScalar(nlohmann::json::parse(c.json)), c.want) << c.json;
  }
  // A discarded value, which the JSON library uses to mark a rejected parse, also shows as "-".
  EXPECT_EQ(agentsScalar(nlohmann::json(nlohmann::json::value_t::discarded)), "-");
}

// Accepted words are matched regardless of case and after trimming spaces, so " Yes " is true and
// "OFF" is false.
TEST(AgentsOnOff, AcceptsAndRefuses) {
  struct Case {
    const char* value;
    bool want;
  } ok[] = {{" Yes ", true}, {"OFF", false}, {"1", true},    {"0", false},
            {"on", true},    {"no", false},  {"TRUE", true}, {"false", false}};
  for (const auto& c : ok) EXPECT_EQ(agentsOnOff("pii", c.value), c.want) << c.value;

  // The refusal names the flag with "--" in front and quotes the rejected value; an empty value is
  // refused too.
  for (const char* bad : {"maybe", "", "y", "onn"}) {
    try {
      agentsOnOff("redact-pii", bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), std::string("--redact-pii must be on or off, not \"") + bad + "\"");
    }
  }
  try {
    // A tab inside a refused value is shown escaped as \t within the quotes.
    agentsOnOff("x", "a\tb");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "--x must be on or off, not \"a\\tb\"");
  }
}

// The value column starts two spaces after the longest key: "message" has 7 letters, so "state" is
// followed by 4 spaces to reach column 9.
TEST(AgentsPrintKV, AlignsValuesAndPrintsNothingForNoRows) {
  std::ostringstream out;
  agentsPrintKV(out, {{"state", "ready"}, {"message", "x"}});
  EXPECT_EQ(out.str(), "state    ready\nmessage  x\n");

  std::ostringstream none;
  agentsPrintKV(none, {});
  EXPECT_EQ(none.str(), "");
}

// Each part is escaped as a single segment: "/", "?", "#", "%" and space are encoded, while ":" is
// left as is.
TEST(AgentDataAgentPath, EscapesEveryPartAsOneLevel) {
  EXPECT_EQ(agentDataAgentPath("a/b", {"sessions", "s 1:clone"}),
            "/v1/agents/a%2Fb/sessions/s%201:clone");
  EXPECT_EQ(agentDataAgentPath("bot", {}), "/v1/agents/bot");
  EXPECT_EQ(agentDataAgentPath("bot", {"memory:reindex"}), "/v1/agents/bot/memory:reindex");
  EXPECT_EQ(agentDataAgentPath("a?b#c%", {}), "/v1/agents/a%3Fb%23c%25");
  // A dot segment would be folded into another path by the HTTP layer, and an
  // empty one would address the collection.
  EXPECT_THROW(agentDataAgentPath("..", {"config"}), Error);
  // An empty trailing part and an empty agent name are refused in the same way as a dot segment.
  EXPECT_THROW(agentDataAgentPath("bot", {""}), Error);
  EXPECT_THROW(agentDataAgentPath("", {"code.zip"}), Error);
}

// "latest" and "@latest" both select the newest revision. Any other name is kept verbatim, even
// with spaces (" rev "). The percent may carry surrounding spaces, a sign and one trailing "%".
TEST(AgentsParseTraffic, Targets) {
  auto t = agentsParseTraffic({"latest=90", "rb-00002=10%", "@latest= 100% ", " rev =-5", "r=+7"});
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(json::writeCompact(t[0].toValue()), R"({"latest_revision":true,"percent":90})");
  EXPECT_EQ(json::writeCompact(t[1].toValue()), R"({"revision_name":"rb-00002","percent":10})");
  EXPECT_EQ(json::writeCompact(t[2].toValue()), R"({"latest_revision":true,"percent":100})");
  EXPECT_EQ(json::writeCompact(t[3].toValue()), R"({"revision_name":" rev ","percent":-5})");
  EXPECT_EQ(t[4].percent, 7);

  struct Bad {
    const char* arg;
    const char* msg;
  } bad[] = {
      {"rev",
       "invalid traffic target \"rev\": write REVISION=PERCENT, e.g. "
       "research-buddy-00002=100, or latest=100 for the newest revision"},
      {"=100",
       "invalid traffic target \"=100\": write REVISION=PERCENT, e.g. "
       "research-buddy-00002=100, or latest=100 for the newest revision"},
      {"rev=ten", "invalid percent in \"rev=ten\": \"ten\" is not a whole number"},
      {"rev=10 %", "invalid percent in \"rev=10 %\": \"10 %\" is not a whole number"},
      {"rev=", "invalid percent in \"rev=\": \"\" is not a whole number"},
      {"rev=%", "invalid percent in \"rev=%\": \"%\" is not a whole number"},
      {"rev=+-5", "invalid percent in \"rev=+-5\": \"+-5\" is not a whole number"},
      {"rev=1.5", "invalid percent in \"rev=1.5\": \"1.5\" is not a whole number"},
      {"rev=9223372036854775808",
       "invalid percent in \"rev=9223372036854775808\": \"9223372036854775808\" is not a whole "
       "number"},
  };
  // Each bad target follows a valid "ok=1", so the error must come from the second argument and
  // quote that argument alone.
  for (const auto& b : bad) {
    try {
      agentsParseTraffic({"ok=1", b.arg});
      ADD_FAILURE() << "accepted " << b.arg;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), b.msg);
    }
  }
  // The most negative 64-bit value parses, whereas 9223372036854775808, one past the maximum, is
  // refused above, so no range check on percent happens here.
  EXPECT_EQ(agentsParseTraffic({"r=-9223372036854775808"})[0].percent, INT64_MIN);
}

}  // namespace
}  // namespace quorvel::cmd
