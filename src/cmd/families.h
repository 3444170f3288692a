#pragma once
// Each command family attaches its commands under the root (or a group).
#include "cli/command.h"

namespace quorvel::cmd {

void registerConfig(cli::Command& root);
/// login, logout, whoami, change-password.
void registerAuth(cli::Command& root);
void registerVersion(cli::Command& root);
/// The `agents` group (see cmd/agents.h for agentsGroup, which later families use).
void registerAgents(cli::Command& root);
void registerDeploy(cli::Command& root);
/// The `functions` group and `functions deploy`.
void registerFunctions(cli::Command& root);
void registerList(cli::Command& root);
void registerStatus(cli::Command& root);
void registerInvoke(cli::Command& root);
void registerLogs(cli::Command& root);
void registerDelete(cli::Command& root);
void registerMemorize(cli::Command& root);

}  // namespace quorvel::cmd
