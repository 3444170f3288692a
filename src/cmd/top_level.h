#pragma once
// The families of src/cmd itself: the top-level commands, one family among
// the others. registerTopLevel (cmd/frame/families.h) attaches them all.
#include "cli/command.h"

namespace quorvel::cmd {

void registerConfig(cli::Command& root);
/// login, logout, whoami, change-password.
void registerAuth(cli::Command& root);
void registerVersion(cli::Command& root);
void registerDeploy(cli::Command& root);
/// The `functions` group and `functions deploy`.
void registerFunctions(cli::Command& root);
void registerList(cli::Command& root);
void registerStatus(cli::Command& root);
void registerInvoke(cli::Command& root);
void registerLogs(cli::Command& root);
void registerDelete(cli::Command& root);
void registerMemorize(cli::Command& root);
/// The guided demo.
void registerDemo(cli::Command& root);

}  // namespace quorvel::cmd
