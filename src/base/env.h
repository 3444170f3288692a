#pragma once
// Reading the environment through a lookup, so that a command can be run
// against an environment of the caller's choosing (tests, the demo).
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

/// An environment lookup: the variable's value, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
/// The process environment.
EnvLookup processEnv();
/// A variable of the process environment, or "" when unset or empty, for
/// the layers that are not handed a lookup.
std::string processEnvOr(const std::string& name);

}  // namespace quorvel
