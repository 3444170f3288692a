#include "cmd/agents/agent_data.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"

namespace quorvel::cmd {
namespace {

std::string refusal(const std::string& path) {
  try {
    agentDataFileRoute("bot", path);
  } catch (const Error& e) {
    return e.message();
  }
  return "(accepted)";
}

TEST(AgentDataFileRoute, ANulByteIsRefusedLikeAnyUncleanPath) {
  // An argument cannot carry a NUL, but a route built from other input can.
  EXPECT_EQ(refusal(std::string("a\0b.py", 6)),
            "invalid file path \"a\\x00b.py\": it must be relative and in clean form, e.g. "
            "agent.py or tools/search.py");
}

TEST(AgentDataFileRoute, KeepsLevelsAndEscapesEachPart) {
  EXPECT_EQ(agentDataFileRoute("b t", "tools/a b/#x?.py"),
            "/v1/agents/b%20t/files/tools/a%20b/%23x%3F.py");
  EXPECT_EQ(agentDataFileRoute("bot", "...py"), "/v1/agents/bot/files/...py");
  EXPECT_NE(refusal("a/./b"), "(accepted)");
  EXPECT_NE(refusal("a/.."), "(accepted)");
}

TEST(AgentDataOneLine, CountsCodePointsNotBytes) {
  std::string e60;
  for (int i = 0; i < 60; i++) e60 += "\xc3\xa9";
  EXPECT_EQ(agentDataOneLine(e60, 60), e60);
  EXPECT_EQ(agentDataOneLine(e60 + "x", 60), e60.substr(0, 59 * 2) + "\u2026");
  EXPECT_EQ(agentDataOneLine("a\u2003\r\nb", 60), "a b");
  EXPECT_EQ(agentDataOneLine(" \n ", 60), "-");
}

}  // namespace
}  // namespace quorvel::cmd
