#pragma once
// The `guard` group: guardrail checks run directly on a piece of text, the
// restoring of masked values, the project's default policy and its counts.
#include <string>

#include "cli/command.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

class Run;

/// Attaches `guard` (scan, unmask, policy get|set, stats) to the root.
void registerGuard(cli::Command& root);

/// Reads the policy at `path` and prints it (the table names `scope`:
/// "agent <name>" or "project default").
void guardShowPolicy(Run& r, api::Client& client, const std::string& path,
                     const std::string& scope);

/// Sends the partial policy of the invocation's flags to `path` and prints
/// the answer, then `note` on a line of its own after a blank one. The
/// caller resolves its project and client first: --denylist-add reads the
/// current policy at `path` while the body is built.
void guardChangePolicy(Run& r, api::Client& client, const std::string& path,
                       const std::string& scope, const std::string& note);

/// The tail of every long help of these groups: where the API address comes from.
extern const char* const kGuardAPIAddressHelp;

}  // namespace quorvel::cmd
