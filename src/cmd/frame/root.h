#pragma once
// The root command, its global flags, its pre-run check and the values built
// once at start-up that several command families read.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "cli/command.h"

namespace quorvel::cmd {

/// The client version: "dev" unless the build stamped one.
extern std::string Version;

/// The root's own flag `name`, not a command's local flag that shadows it; a
/// tree whose root lacks it gives the invocation's flag of that name (throws
/// std::logic_error when there is none).
const cli::Flag& rootFlag(cli::Invocation& inv, const std::string& name);

/// "this command needs a project: ..." (read by project scoping).
Error errNeedsProject();

/// An environment-variable name: [A-Za-z_][A-Za-z0-9_]*.
bool matchesEnvName(std::string_view s);
/// The gateway target kinds that cover a whole project.
const std::set<std::string>& projectWideGatewayKinds();

/// How long a deploy waits for readiness, from VYR_DEPLOY_TIMEOUT read once at
/// start-up; unset, empty, unparsable or below 1ns gives 300 seconds.
int64_t deployTimeout();
/// The rule above applied to one text (exposed for tests).
int64_t deployTimeoutFrom(const char* value);

/// Builds the whole command tree once and returns its root.
cli::Command& rootCommand();

}  // namespace quorvel::cmd
