#pragma once
// `agents security`: one agent's guardrails (get, set, verdicts, off).
#include <string>

#include "cli/command.h"

namespace quorvel::cmd {

/// Attaches `agents security` and its commands under `agents`.
void registerAgentsSecurity(cli::Command& root);

/// "/v1/agents/<agent>/security/<last>", the name escaped as one segment.
std::string agentsSecurityPath(const std::string& agent, const std::string& last);

/// The verdict query of the invocation's --decision, --since and --limit:
/// "?decision=..&limit=..&since=.." (names sorted, values escaped; limit
/// always). Throws the flags' refusals.
std::string guardVerdictQuery(const cli::Invocation& inv);

}  // namespace quorvel::cmd
