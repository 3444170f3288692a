#pragma once
// Command registration. Each folder of src/cmd has one registration function
// that attaches its families; the root calls one per folder. A family
// attaches its commands (declared with cmd/frame/run.h) in its own register
// function, which its folder's function calls.
#include "cli/command.h"

namespace quorvel::cmd {

// ---- One per folder
/// src/cmd: config, the account commands, version and the everyday agent verbs.
void registerTopLevel(cli::Command& root);
/// src/cmd/agents: the `agents` group and the families under it.
void registerAgentsFolder(cli::Command& root);
/// src/cmd/guard: guardrail policies and the `guard` group.
void registerGuardFolder(cli::Command& root);
/// src/cmd/admin: identity and administration.
void registerAdminFolder(cli::Command& root);
/// src/cmd/services: the platform services.
void registerServicesFolder(cli::Command& root);

}  // namespace quorvel::cmd
