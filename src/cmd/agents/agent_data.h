#pragma once
// Paths under one agent.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cmd {

/// "/v1/agents/<name>" followed by "/<segment>" for each segment, the name and
/// every segment escaped as one URL path segment (a "/" becomes %2F, a colon
/// stays), so no name or segment can add a path level. A part that is exactly
/// "." or ".." is refused (it would address another resource).
std::string agentDataAgentPath(std::string_view name,
                               const std::vector<std::string>& segments = {});

}  // namespace quorvel::cmd
