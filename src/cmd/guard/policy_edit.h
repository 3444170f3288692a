#pragma once
// Editing a guardrail policy from the command line: the 27 flags shared by
// `agents security set` and `guard policy set`, and the partial policy they
// become. Checks run in a fixed order (not the order on the command line)
// and the first bad value ends the build before anything is sent.
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "json/value.h"

namespace quorvel::cmd {

/// Registers the 27 policy flags on a command's own flag set, in the order
/// the "nothing to change" message lists them.
void guardPolicyFlags(cli::FlagSet& flags);

/// Reads the current policy object (the `policy` of guardDecodePolicy), for
/// the read-modify-write of --denylist-add.
using GuardPolicyReader = std::function<nlohmann::json()>;

/// The partial policy the given flags describe (a flag counts when given,
/// even at its zero value). `reader` may be empty; it is called at most
/// once, only for --denylist-add. `err` receives the stdin hint of
/// --policy-file -. Throws the first refusal.
nlohmann::json guardPolicyBody(const cli::Invocation& inv, const GuardPolicyReader& reader,
                               std::ostream& err);

/// A built body (a policy, or any other request of these groups) as it is
/// sent: keys sorted, compact. Built from a generic tree rather than a
/// builder because a policy is read, edited in place and sent back whole,
/// keeping members this client does not know.
json::Value guardRequestBody(const nlohmann::json& tree);

/// The value trimmed and lower-cased when it is one of the choices; else
/// throws "--<flag> must be one of a | b, not \"<value as typed>\"".
std::string guardOneOf(const std::string& flag, const std::string& value,
                       const std::vector<std::string>& choices);

/// An action: allow, flag, mask (only when allowed) or block.
std::string guardAction(const std::string& flag, const std::string& value, bool maskAllowed);

/// A confidence given as text: a number greater than 0 and at most 1.
double guardThreshold(const std::string& flag, const std::string& value);

/// Split at every ",", pieces trimmed, empty ones dropped; order, case and
/// duplicates kept.
std::vector<std::string> guardSplitList(const std::string& text);

/// KEY=ACTION entries as an object of category to action (a later key wins).
nlohmann::json guardParseCategories(const std::vector<std::string>& entries);

/// TIER=MS entries as an object of tier to whole milliseconds (a later tier wins).
nlohmann::json guardParseBudgets(const std::vector<std::string>& entries);

/// Sets the value at the path, making (or replacing with) objects on the way
/// and keeping the other members of objects met.
void guardSetLeaf(nlohmann::json& object, const nlohmann::json& value,
                  const std::vector<std::string>& path);

/// The four tiers in their fixed order.
const std::vector<std::string>& guardTiers();

}  // namespace quorvel::cmd
