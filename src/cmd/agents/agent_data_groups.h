#pragma once
// The groups of an agent's data, each in a file of its own, attached by
// registerAgentData.
#include <string>

#include "cmd/frame/run.h"

namespace quorvel::cli {
class Command;
}

namespace quorvel::cmd::agent_data {

/// The agent every data command names first.
inline const std::string& agentName(const Run& r) { return r.arg(0); }

/// `users`, `sessions`, `files` and `embed` under `agents`.
void registerUsers(cli::Command& agents);
void registerSessions(cli::Command& agents);
void registerFiles(cli::Command& agents);
void registerEmbed(cli::Command& agents);

}  // namespace quorvel::cmd::agent_data
