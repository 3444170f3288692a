#pragma once
// Each command family attaches its commands under the root (or a group).
#include "cli/command.h"

namespace quorvel::cmd {

void registerConfig(cli::Command& root);
/// The `agents` group (see cmd/agents.h for agentsGroup, which later families use).
void registerAgents(cli::Command& root);

}  // namespace quorvel::cmd
