#pragma once
// The `agents` group and the small helpers that every family under it shares:
// label/value listings, on/off flag values and the display form of one JSON value.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "json/value.h"

namespace quorvel::cmd {

/// The `agents` group under the root, created on first use, so that every
/// family attaches its commands to the same group whatever the order.
cli::Command& agentsGroup(cli::Command& root);

/// Attaches the lifecycle, configuration and environment commands under `agents`.
void registerAgents(cli::Command& root);

/// One row of a label/value listing.
struct AgentsKV {
  std::string label;
  std::string value;
};

/// Prints the rows as two aligned columns (labels padded to the longest plus
/// two blanks), in order, no header; nothing for no rows. Throws when the
/// stream fails.
void agentsPrintKV(std::ostream& w, const std::vector<AgentsKV>& rows);

/// An on/off flag value: 1/on/yes/true or 0/off/no/false, trimmed and in any
/// case. Throws "--<flag> must be on or off, not \"<value>\"" otherwise.
bool agentsOnOff(const std::string& flag, const std::string& value);

/// The display text of one decoded JSON value: "-" for null (or discarded),
/// true/false, integers without a fraction, other numbers in their shortest
/// exact form without exponent, texts as they are, lists element by element
/// joined with ",", objects as compact JSON with sorted keys.
std::string agentsScalar(const nlohmann::json& v);

/// One element of an agent's traffic split, as `set-traffic` sends it and
/// the service answers it.
struct TrafficTarget {
  std::string revisionName;            // left out when empty
  std::optional<bool> latestRevision;  // left out when absent
  int64_t percent = 0;                 // always written
  json::Value toValue() const;
};

/// Parses REVISION=PERCENT arguments (`latest`/`@latest` for the newest
/// revision; blanks around the percent and one trailing "%" allowed). Throws
/// the first bad argument's message; no range or sum check.
std::vector<TrafficTarget> agentsParseTraffic(const std::vector<std::string>& args);

}  // namespace quorvel::cmd
