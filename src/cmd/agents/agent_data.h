#pragma once
// What an agent holds besides its code and settings: end users, sessions,
// source files and the chat widget; and the paths under one agent.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {
class Command;
}

namespace quorvel::cmd {

/// "/v1/agents/<name>" followed by "/<segment>" for each segment, the name and
/// every segment escaped as one URL path segment (a "/" becomes %2F, a colon
/// stays), so no name or segment can add a path level. A part that is exactly
/// "." or ".." is refused (it would address another resource).
std::string agentDataAgentPath(std::string_view name,
                               const std::vector<std::string>& segments = {});

/// The API path of one source file of the agent: ".../files/" and the file
/// path's parts, each escaped, so its levels stay levels. Throws for a path
/// that is empty, over 512 bytes, holds a NUL or a backslash, starts with
/// "/", or is not in clean relative form (a//b, ./a, a/, a/../b, ".", "..").
std::string agentDataFileRoute(std::string_view name, const std::string& filePath);

/// Attaches `users`, `sessions`, `files` and `embed` under `agents`.
void registerAgentData(cli::Command& root);

}  // namespace quorvel::cmd
