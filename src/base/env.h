#pragma once
// Reading the environment through a lookup, so that a command can be run
// against an environment of the caller's choosing (tests, the demo).
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

/// An environment lookup: the variable's value, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
/// The process environment: built by the program's entry and the frame, and
/// handed down to every layer that reads a variable.
EnvLookup processEnv();
/// The variable's value, or "" when it is unset or empty; an absent lookup
/// sets nothing.
std::string envOr(const EnvLookup& env, const std::string& name);
/// The directory for temporary files: TMPDIR of `env` when set and not
/// empty, else /tmp.
std::string tempDirectory(const EnvLookup& env);

}  // namespace quorvel
