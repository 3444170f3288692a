#pragma once
// The `secrets` group: an agent's own secret environment, the bindings of
// project secrets to agents' variables, and the versioned project secret
// store. The pure helpers are declared here so that unit tests reach them.
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace quorvel::api {
class LooseObject;
}  // namespace quorvel::api

namespace quorvel::cmd {

using api::LooseObject;
class Run;

/// `secrets bindings` and its four commands, under `secrets`.
void registerSecretsBindings(cli::Command& secrets);
/// The seven project-store commands, under `secrets`.
void registerSecretsProject(cli::Command& secrets);

/// The reply's `note` on a line of its own, when it has one.
void secretsPrintNote(std::ostream& w, const LooseObject& reply);

/// The KEY=VALUE arguments of `secrets set`, split at the first "=", a later
/// name winning. A malformed pair is refused without repeating its text, which
/// may hold a value; a value that is not UTF-8 is refused rather than altered.
std::map<std::string, std::string> secretsParsePairs(const std::vector<std::string>& pairs);

/// Checks the names of `secrets unset` in order; a name holding "=" is shown
/// with its value hidden.
void secretsCheckNames(const std::vector<std::string>& names);

/// The value of `secrets put`: the bytes of --value-file as they are, or
/// standard input (refused when it is a character device and no file is
/// named; read without echo when it is a terminal and the file is "-"),
/// trimmed as secretsProjectTrimStdin says. Refused when not UTF-8.
std::string secretsProjectReadValue(const Run& r);

/// A value read from standard input: one trailing line feed, then one
/// trailing carriage return removed; empty is refused.
std::string secretsProjectTrimStdin(std::string bytes);

}  // namespace quorvel::cmd
