#pragma once
// The `agents` group and the traffic targets of `set-traffic`. The helpers
// every family shares are in output/cells.h (agentsPrintKV, agentsScalar) and
// cmd/frame/args.h (agentsOnOff), where every folder can use them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/frame/args.h"
#include "cmd/frame/columns.h"
#include "json/value.h"

namespace quorvel::cmd {

/// The `agents` group under the root, created on first use, so that every
/// family attaches its commands to the same group whatever the order.
cli::Command& agentsGroup(cli::Command& root);

/// Attaches the lifecycle, configuration and environment commands under `agents`.
void registerAgents(cli::Command& root);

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
