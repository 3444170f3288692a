/*
 * Checks agentDataFileRoute. refusal() turns a thrown Error into its message, or into "(accepted)"
 * when a route is built, so a test can compare the exact refusal text or only check that a path
 * was turned down. The cases cover a NUL byte, per-part escaping with levels kept, and dot
 * segments.
 */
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
  // Three dots is neither "." nor "..", so it is an ordinary name and passes unchanged.
  EXPECT_EQ(agentDataFileRoute("bot", "...py"), "/v1/agents/bot/files/...py");
  // A dot part inside the path and a trailing ".." are both refused, not just a lone "." or "..".
  EXPECT_NE(refusal("a/./b"), "(accepted)");
  EXPECT_NE(refusal("a/.."), "(accepted)");
}

}  // namespace
}  // namespace quorvel::cmd
